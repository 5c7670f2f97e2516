#include "stats/equipartition.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double ToDoubleValue(Extended x) { return static_cast<double>(x); }

bool Usable(const CentredSum& g) { return g.Dof > 0 && g.Sum > 0 && std::isfinite(g.Sum); }

// Two groups: the F law of (nu1, nu2), exact for independent chi-squares.
EqualTemperatureTest FTest(const CentredSum& a, const CentredSum& b) {
  EqualTemperatureTest test;
  test.Groups = 2;
  test.Exact = true;
  const Extended f = (a.Sum / a.Dof) / (b.Sum / b.Dof);
  test.Statistic = ToDoubleValue(f);
  // P(F' <= f) = I_x(nu1/2, nu2/2) at x = nu1 f / (nu1 f + nu2); its
  // complement from the other tail's function, so that neither is 1 - tiny.
  const long double x = a.Sum / (a.Sum + b.Sum);
  const long double below = boost::math::ibeta(a.Dof / 2, b.Dof / 2, x);
  const long double above = boost::math::ibetac(a.Dof / 2, b.Dof / 2, x);
  test.P = ToDoubleValue(std::min(1.0L, 2 * std::min(below, above)));
  return test;
}

EqualTemperatureTest BartlettTest(const std::vector<CentredSum>& groups) {
  EqualTemperatureTest test;
  test.Groups = groups.size();
  Extended sum = 0, dof = 0, logs = 0, inverse = 0;
  for (const CentredSum& g : groups) {
    sum += g.Sum;
    dof += g.Dof;
    logs += g.Dof * std::log(g.Sum / g.Dof);
    inverse += 1 / g.Dof;
  }
  const Extended k = static_cast<Extended>(groups.size());
  const Extended correction = 1 + (inverse - 1 / dof) / (3 * (k - 1));
  const Extended m = std::max(0.0L, (dof * std::log(sum / dof) - logs) / correction);
  test.Statistic = ToDoubleValue(m);
  test.P = ToDoubleValue(boost::math::gamma_q((k - 1) / 2, m / 2));
  return test;
}

}  // namespace

std::optional<EqualTemperatureTest> EqualTemperatures(const std::vector<CentredSum>& groups) {
  std::vector<CentredSum> used;
  for (const CentredSum& g : groups)
    if (Usable(g)) used.push_back(g);
  if (used.size() < 2) return std::nullopt;
  if (used.size() == 2) return FTest(used[0], used[1]);
  return BartlettTest(used);
}

Equipartition JudgeEquipartition(const std::vector<SpeciesSums>& species, double referenceMass) {
  Equipartition result;
  std::size_t components = 0;
  bool anyMass = false;
  double lightest = 0;
  for (const SpeciesSums& s : species) {
    components = std::max(components, s.Components.size());
    if (s.Mass > 0) {
      anyMass = true;
      if (lightest == 0 || s.Mass < lightest) lightest = s.Mass;
    }
  }
  const double m0 = !anyMass ? 1.0 : referenceMass > 0 ? referenceMass : lightest;
  auto takesPart = [&](const SpeciesSums& s) { return !anyMass || s.Mass > 0; };

  std::vector<CentredSum> byComponent(components), bySpecies;
  for (const SpeciesSums& s : species) {
    CentredSum whole;
    if (takesPart(s)) {
      for (std::size_t c = 0; c < s.Components.size(); ++c) {
        byComponent[c].Sum += s.Components[c].Sum;
        byComponent[c].Dof += s.Components[c].Dof;
        whole.Sum += s.Components[c].Sum;
        whole.Dof += s.Components[c].Dof;
      }
      bySpecies.push_back(whole);
    }
    result.SpeciesTemperature.push_back(takesPart(s) && whole.Dof > 0 ? ToDoubleValue(whole.Sum / whole.Dof / m0)
                                                                       : NaN);
  }
  for (const CentredSum& c : byComponent)
    result.ComponentTemperature.push_back(c.Dof > 0 ? ToDoubleValue(c.Sum / c.Dof / m0) : NaN);
  result.Components = EqualTemperatures(byComponent);
  result.Species = EqualTemperatures(bySpecies);
  if (result.Components && result.Species)
    result.P = std::min(1.0, 2 * std::min(result.Components->P, result.Species->P));
  else if (result.Components)
    result.P = result.Components->P;
  else if (result.Species)
    result.P = result.Species->P;
  return result;
}

double WithEquipartition(double p, const Equipartition& equipartition) {
  if (!equipartition.P) return p;
  return std::min(1.0, 2 * std::min(p, *equipartition.P));
}
