#include "velrelax/units.h"

#include <cmath>

#include "runtime/extended.h"

namespace {

// CODATA 2018 (k_B and N_A exact since the SI of 2019).
constexpr Extended Boltzmann = 1.380649e-23L;   // J/K
constexpr Extended Dalton = 1.66053906660e-27L;  // kg: 1 g/mol over N_A, to 3e-10
constexpr Extended Hartree = 4.3597447222071e-18L;  // J

}  // namespace

bool UnitStyleOf(std::string_view name, UnitStyle& style) {
  // LAMMPS's electron style measures time so that amu Bohr^2 / t^2 is a
  // Hartree (t = Bohr sqrt(amu / Hartree), 1.03275e-15 s): its unit of
  // velocity is sqrt(Hartree / amu), whatever the Bohr.
  const Extended electronSpeed = std::sqrt(Hartree / Dalton);
  const struct {
    std::string_view Name;
    Extended Mass, Speed;
  } styles[] = {
      {"lj", 0, 0},
      {"real", Dalton, 1e5L},                // g/mol, Angstrom/fs
      {"metal", Dalton, 1e2L},               // g/mol, Angstrom/ps
      {"si", 1, 1},                          // kg, m/s
      {"cgs", 1e-3L, 1e-2L},                 // g, cm/s
      {"electron", Dalton, electronSpeed},   // amu, Bohr per its time unit
      {"micro", 1e-15L, 1},                  // pg, um/us
      {"nano", 1e-21L, 1},                   // ag, nm/ns
      {"gromacs", Dalton, 1e3L},             // u, nm/ps
  };
  for (const auto& s : styles) {
    if (s.Name != name) continue;
    style.Name = std::string(name);
    style.MassKilograms = ToDouble(s.Mass);
    style.SpeedMetres = ToDouble(s.Speed);
    return true;
  }
  return false;
}

std::optional<double> Kelvin(const UnitStyle& style, double m0, double temperature, DegreesOfFreedom dof,
                             double atoms) {
  if (!(style.MassKilograms > 0) || !(m0 > 0) || !std::isfinite(temperature)) return std::nullopt;
  Extended kelvin = static_cast<Extended>(m0) * static_cast<Extended>(style.MassKilograms) *
                    static_cast<Extended>(temperature) * static_cast<Extended>(style.SpeedMetres) *
                    static_cast<Extended>(style.SpeedMetres) / Boltzmann;
  if (dof == DegreesOfFreedom::Engine) {
    if (!(atoms >= 2)) return std::nullopt;
    kelvin *= static_cast<Extended>(atoms) / (static_cast<Extended>(atoms) - 1);
  }
  return ToDouble(kelvin);
}

const char* DegreesOfFreedomText(DegreesOfFreedom dof) {
  return dof == DegreesOfFreedom::Engine
             ? "2(N-1): the centre of mass removed, as LAMMPS's compute temp and GROMACS's nrdf (comm-mode linear, "
               "no constraints)"
             : "2N: two per atom, the components read";
}
