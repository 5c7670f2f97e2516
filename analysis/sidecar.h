// The units of a velocity file: the scale S that velconv multiplied the
// engine's velocities by (each component is round(v * S * 65536)), read from
// NAME.json beside the velocity file NAME when there is one, or given with
// --scale=S, which sets or overrides it. With S known the results come in the
// engine's units as well: the temperature kT/m0 = (Vrms / S)^2.
//
// The sidecar names the velocity file it describes (its size and a hash of
// its ends, runtime/filemark.h): one that describes another file (a run
// stopped between the two, another run's) is left out, as one that cannot be
// read or is not velconv's is, with one line on standard error after the run.
// One of an older velconv, which names no file, is taken with such a line.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime/recfile.h"

/// From --scale=S; false (nothing set) unless S is a finite number above 0.
bool SetScaleOption(std::string_view text);
/// Before the passes, once the name is known: reads name + ".json" and checks
/// it against name.
void LoadSidecar(const char* name);
/// Once the first pass has opened its file: the sidecar is left out unless
/// that file is the one it was checked against.
void ConfirmSidecarFile(const FileIdentity& read);

bool ScaleKnown();
double Scale();
/// The sidecar's velocity unit ("sigma/tau", "Angstrom/fs"); empty when it
/// names none.
const std::string& VelocityUnitName();
/// The sidecar's "source" (the inputs, frames and timesteps taken); null
/// without a sidecar.
const nlohmann::ordered_json& SidecarSource();
/// Whether (Vrms / S)^2 is known and within the doubles (a scale far below
/// the velocities' can square beyond them); needs the first pass.
bool TemperatureKnown();
/// (Vrms / S)^2, when TemperatureKnown.
double Temperature();
/// The same of any vrms and scale: false where it is beyond the doubles.
bool TemperatureOf(double vrms, double scale, double& temperature);
/// Adds scale, velocity_unit, temperature and source to the summary (null
/// where unknown).
void AddUnitFields(nlohmann::ordered_json& json);
/// equipartition_p (null where none) and the verdict with it: where p is
/// given, equilibrium is ks_p judged with p (stats WithEquipartition) at 1 %.
void AddEquipartitionVerdict(nlohmann::ordered_json& json, std::optional<double> p);
/// The p-value of equipartition the sidecar gives (velconv's, of what it
/// read); none where it gives none.
std::optional<double> SidecarEquipartitionP();
/// The line about a sidecar left out, without a line end; else empty.
std::string SidecarWarning();

/// Tests: no scale, no sidecar.
void ResetSidecar();
