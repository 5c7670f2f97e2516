// The reading under way on this thread, for the format readers' own code:
// the sink that Read was given, the input it opened, what the options ask of
// the readers, the open source and the line parser's parts. Read makes them
// on its stack and sets a thread_local pointer to them for its duration, so
// readings on several threads at once each see their own. A reading runs on
// one thread: the tasks it hands to the pool (workers.h) and its read-ahead
// thread get what they need as arguments and never call these.
#pragma once
#include <cstdint>
#include <string>

#include "readers/frame.h"
#include "readers/reader.h"

class LineScratch;

namespace readers {
class Source;
/// Ends the reading with code and message: what Read returns.
[[noreturn]] void Stop(int code, const std::string& message);
}  // namespace readers

// The format readers name these as the programs do.
using readers::ExitCannotRead;
using readers::ExitCannotWrite;
using readers::ExitMalformed;
using readers::ExitNoSuchFrame;
using readers::ExitNoVelocity;
using readers::ExitUsage;
using readers::MassSource;
using readers::Stop;

namespace readers::current {

FrameSink& Sink();
const InputInfo& Input();
const Options& ReadOptions();
/// Types to keep or a mass weighting asked for: the readers then read each
/// atom's type and mass.
bool SpeciesAsked();
/// The reading's open input (input.h) and line parser's parts (lines.h).
readers::Source& OpenSource();
LineScratch& Lines();
/// "NAME:LINE: " or "NAME: record N: ", the start of a message about place.
std::string PlaceText(std::uint64_t place);
/// printf into a string, for the report lines.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace readers::current
