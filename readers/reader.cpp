#include "readers/reader.h"

#include <cstdarg>
#include <cstdio>

#include "readers/current.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "runtime/visible.h"

namespace readers {
namespace {

// Everything of one reading, made on Read's stack.
struct Reading {
  FrameSink* Sink = nullptr;
  InputInfo Input;
  bool Species = false;
  const Options* ReadOptions = nullptr;
  Source Open;
  LineScratch Lines;
};

// The reading under way on this thread (current.h), set by Read for its
// duration; only the reading thread reads it.
thread_local Reading* Current = nullptr;

// What a call on a thread with no reading under way finds (a consumer asking
// for InputSize between readings): nothing open. Never another thread's.
Reading& Idle() {
  thread_local Reading idle;
  return idle;
}

Reading& Here() { return Current != nullptr ? *Current : Idle(); }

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

std::optional<Error> ReadInto(Reading& reading, const std::string& path, const Options& options) {
  const std::string shown = VisibleText(path);
  if (!OpenInput(path)) return Error{ExitCannotRead, "cannot open " + shown + ": " + InputError()};
  if (options.Format != Format::Npy) SkipByteOrderMark();
  const Format chosen = options.Format == Format::Detect ? DetectFormat() : options.Format;
  if (InputFailed()) return Error{ExitCannotRead, shown + ": " + InputError()};
  reading.Input = {path, shown, FormatKeyword(chosen), PlacesAreRecords(chosen)};
  reading.Sink->BeginInput(reading.Input);
  ReadInput(chosen);
  reading.Sink->EndInput();
  return std::nullopt;
}

}  // namespace

std::optional<Error> Read(const std::string& path, const Options& options, FrameSink& sink) {
  UnitsOver over(sink, options.Units);
  Reading reading;
  reading.Sink = options.Units.empty() ? &sink : &over;
  reading.Input = {path, VisibleText(path), "", false};
  reading.Species = options.MassWeighted || !options.Types.empty();
  reading.ReadOptions = &options;
  // A sink that reads another input within its callbacks would nest a
  // reading: the outer one is current again once the inner returns.
  Reading* const outer = Current;
  Current = &reading;
  std::optional<Error> error;
  try {
    error = ReadInto(reading, path, options);
  } catch (const Error& stop) {
    error = stop;
  }
  CloseInput();
  Current = outer;
  return error;
}

void Stop(int code, const std::string& message) { throw Error{code, message}; }

namespace current {

FrameSink& Sink() { return *Here().Sink; }
const InputInfo& Input() { return Here().Input; }
const Options& ReadOptions() { return *Here().ReadOptions; }
bool SpeciesAsked() { return Here().Species; }
Source& OpenSource() { return Here().Open; }
LineScratch& Lines() { return Here().Lines; }

std::string PlaceText(std::uint64_t place) {
  const InputInfo& input = Here().Input;
  if (input.PlacesAreRecords) return input.Shown + ": record " + std::to_string(place) + ": ";
  return input.Shown + ":" + std::to_string(place) + ": ";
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
