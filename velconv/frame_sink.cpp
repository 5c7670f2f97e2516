#include "velconv/frame_sink.h"

#include <cstdio>

#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "velconv/species.h"

readers::FrameChoice SinkFrames::Frames() const { return SinkFrameChoice(); }

void SinkFrames::BeginInput(const readers::InputInfo& input) {
  SidecarInput(input.Path, input.Format);
  Timesteps_.InputBegins(input.Shown);
  ::BeginInput(input.Shown, input.PlacesAreRecords);
}

void SinkFrames::EndInput() { ::EndInput(); }
bool SinkFrames::InputDone() { return ::InputDone(); }
void SinkFrames::FrameTime(std::string_view text) { SidecarTime(text); }
bool SinkFrames::BeginFrame() { return ::BeginFrame(); }
void SinkFrames::FrameTimestep(std::string_view text) {
  SidecarTimestep(text);
  const std::string warning = Timesteps_.Frame(text);
  if (!warning.empty()) Warn(warning);
}
void SinkFrames::Units(std::string_view style) { SidecarUnits(style); }
void SinkFrames::TypeAlias(std::string_view number, std::string_view name) { KeepTypeAlso(number, name); }

// The records have two components: vz goes to the sink only for the report
// of a z component left out.
void SinkFrames::PutVelocity(double vx, double vy, double vz, bool, std::uint64_t place, unsigned beyond) {
  ::PutVelocity(vx, vy, vz, place, beyond);
}

void SinkFrames::PutAtom(double vx, double vy, double vz, bool, std::uint64_t place, std::string_view type,
                         double mass, readers::MassSource source, unsigned beyond) {
  ::PutAtom(vx, vy, vz, place, type, mass, source, beyond);
}

void SinkFrames::PutVelocityRuns(const readers::VelocityRun* runs, std::size_t count) { ::PutVelocityRuns(runs, count); }

void SinkFrames::PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                                 std::uint64_t firstPlace) {
  ::PutVelocityRows(vx, vy, vz, count, firstPlace);
}

void SinkFrames::TickProgress() { ::TickProgress(); }

void SinkFrames::Report(std::string_view line) {
  std::fprintf(ReportStream(), "velconv: %.*s\n", static_cast<int>(line.size()), line.data());
}

void SinkFrames::Warn(std::string_view line) {
  std::fprintf(stderr, "velconv: %.*s\n", static_cast<int>(line.size()), line.data());
}
