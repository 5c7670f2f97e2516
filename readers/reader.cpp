#include "readers/reader.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "readers/current.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "runtime/visible.h"

namespace readers {
namespace {

// The format readers keep their reading's state in the process (the open
// input and its read-ahead ring, the line parser's parts, the reading's sink
// and options below): one reading at a time, each whole under this lock, so
// that two in one process never see each other's. The unlock at the end of
// one Read pairs with the lock at the start of the next, on whatever thread:
// every write of the reading before (its CloseInput, the parts it left)
// happens before the next one's first read of that state. The read-ahead
// thread is started and stopped within a reading (readahead.cpp); the worker
// pool, made once for the process, runs each job to its end within RunTasks
// and is not reentrant (workers.h): the lock keeps two readings' jobs apart.
std::mutex Reading;

// What current.h gives the readers, valid between Read's setting and its
// clearing, under Reading.
FrameSink* CurrentSink = nullptr;
InputInfo CurrentInput;
bool CurrentSpecies = false;
const Options* CurrentOptions = nullptr;

// Options' Units over the file's: every call passes to the consumer's sink
// but the file's unit style, which the given one replaces.
class UnitsOver final : public FrameSink {
 public:
  UnitsOver(FrameSink& to, std::string units) : To_(to), Units_(std::move(units)) {}
  FrameChoice Frames() const override { return To_.Frames(); }
  void BeginInput(const InputInfo& input) override {
    To_.BeginInput(input);
    To_.Units(Units_);
  }
  void EndInput() override { To_.EndInput(); }
  bool InputDone() override { return To_.InputDone(); }
  void FrameTime(std::string_view text) override { To_.FrameTime(text); }
  bool BeginFrame() override { return To_.BeginFrame(); }
  void FrameTimestep(std::string_view text) override { To_.FrameTimestep(text); }
  void Units(std::string_view) override {}
  void TypeAlias(std::string_view number, std::string_view name) override { To_.TypeAlias(number, name); }
  void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t place, unsigned beyond) override {
    To_.PutVelocity(vx, vy, vz, hasZ, place, beyond);
  }
  void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t place, std::string_view type, double mass,
               MassSource source, unsigned beyond) override {
    To_.PutAtom(vx, vy, vz, hasZ, place, type, mass, source, beyond);
  }
  void PutVelocityRuns(const VelocityRun* runs, std::size_t count) override { To_.PutVelocityRuns(runs, count); }
  void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                       std::uint64_t firstPlace) override {
    To_.PutVelocityRows(vx, vy, vz, count, firstPlace);
  }
  void TickProgress() override { To_.TickProgress(); }
  void Report(std::string_view line) override { To_.Report(line); }
  void Warn(std::string_view line) override { To_.Warn(line); }

 private:
  FrameSink& To_;
  std::string Units_;
};

std::optional<Error> ReadInto(const std::string& path, const Options& options) {
  const std::string shown = VisibleText(path);
  if (!OpenInput(path)) return Error{ExitCannotRead, "cannot open " + shown + ": " + InputError()};
  if (options.Format != Format::Npy) SkipByteOrderMark();
  const Format chosen = options.Format == Format::Detect ? DetectFormat() : options.Format;
  if (InputFailed()) return Error{ExitCannotRead, shown + ": " + InputError()};
  CurrentInput = {path, shown, FormatKeyword(chosen), PlacesAreRecords(chosen)};
  CurrentSink->BeginInput(CurrentInput);
  ReadInput(chosen);
  CurrentSink->EndInput();
  return std::nullopt;
}

}  // namespace

std::optional<Error> Read(const std::string& path, const Options& options, FrameSink& sink) {
  const std::lock_guard<std::mutex> lock(Reading);
  UnitsOver over(sink, options.Units);
  CurrentSink = options.Units.empty() ? &sink : &over;
  CurrentInput = {path, VisibleText(path), "", false};
  CurrentSpecies = options.MassWeighted || !options.Types.empty();
  CurrentOptions = &options;
  std::optional<Error> error;
  try {
    error = ReadInto(path, options);
  } catch (const Error& stop) {
    error = stop;
  }
  CloseInput();
  CurrentSink = nullptr;
  CurrentOptions = nullptr;
  return error;
}

void Stop(int code, const std::string& message) { throw Error{code, message}; }

namespace current {

FrameSink& Sink() { return *CurrentSink; }
const InputInfo& Input() { return CurrentInput; }
const Options& ReadOptions() { return *CurrentOptions; }
bool SpeciesAsked() { return CurrentSpecies; }

std::string PlaceText(std::uint64_t place) {
  if (CurrentInput.PlacesAreRecords) return CurrentInput.Shown + ": record " + std::to_string(place) + ": ";
  return CurrentInput.Shown + ":" + std::to_string(place) + ": ";
}

std::string Printed(const char* format, ...) {
  std::va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace current
}  // namespace readers
