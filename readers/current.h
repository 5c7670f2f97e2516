// The reading under way, for the format readers' own code: the sink that
// Read was given, the input it opened and what the options ask of the
// readers. One reading at a time (reader.cpp's lock), so these are the
// process's; set by Read for its reading alone.
#pragma once
#include <cstdint>
#include <string>

#include "readers/frame.h"
#include "readers/reader.h"

namespace readers {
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
/// "NAME:LINE: " or "NAME: record N: ", the start of a message about place.
std::string PlaceText(std::uint64_t place);
/// printf into a string, for the report lines.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace readers::current
