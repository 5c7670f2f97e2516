// velconv's sink (sink.h) as the readers' consumer, one for all the inputs of
// a run: each input goes to the sidecar and the timesteps' order check as well, the report lines to
// ReportStream() and the warnings to standard error, each after "velconv: ".
#pragma once
#include "readers/frame.h"
#include "readers/timesteps.h"

class SinkFrames final : public readers::FrameSink {
 public:
  readers::FrameChoice Frames() const override;
  void BeginInput(const readers::InputInfo& input) override;
  void EndInput() override;
  bool InputDone() override;
  void FrameTime(std::string_view text) override;
  bool BeginFrame() override;
  void FrameTimestep(std::string_view text) override;
  void Units(std::string_view style) override;
  void TypeAlias(std::string_view number, std::string_view name) override;
  void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t place, unsigned beyond) override;
  void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t place, std::string_view type, double mass,
               readers::MassSource source, unsigned beyond) override;
  void PutVelocityRuns(const readers::VelocityRun* runs, std::size_t count) override;
  void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                       std::uint64_t firstPlace) override;
  void TickProgress() override;
  void Report(std::string_view line) override;
  void Warn(std::string_view line) override;

 private:
  readers::TimestepOrder Timesteps_;
};
