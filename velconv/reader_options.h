// The arguments, the options and the input loop of velconv's readers, shared
// by every program that reads what the engines write through them (velconv,
// velrelax): the inputs, --help and --version; --format, --columns, --scale,
// --clamp, --type, --masses, --reference-mass and --mass-weighted; and the
// reading of every input, in the order given, as successive frames into the
// sink.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "readers/reader.h"
#include "readers/formats.h"
#include "velconv/sink.h"

struct ReaderOptions {
  readers::Options Read;       ///< what the readers take of them
  bool HaveScale = false;      ///< --scale given (into the sink's settings)
  bool HaveReference = false;  ///< --reference-mass given
};

/// The arguments every such program takes alike: an input (a name that does
/// not begin with "-", "-" itself, and anything after "--"), "--", and -h,
/// --help and --version, which print usage or "PROGRAM VERSION" on standard
/// output and end the program. false when argument is none of them.
bool TakeProgramArgument(std::string_view argument, const char* program, const char* version,
                         const char* usage, bool& optionsEnd, std::vector<std::string>& inputs);

/// The value of argument when it is exactly "NAME=value" (name with its
/// dashes).
bool ValueOf(std::string_view argument, std::string_view name, std::string_view& value);

/// Applies argument when it is one of the readers' options, into options and
/// settings; false when it is none of them. A bad or missing value stops
/// through badUsage with "bad value in ..." or "missing value in ...".
bool TakeReaderOption(std::string_view argument, ReaderOptions& options, SinkSettings& settings,
                      void (*badUsage)(const std::string&));
/// The checks between them, once every option is read.
void CheckReaderOptions(const ReaderOptions& options, void (*badUsage)(const std::string&));

/// Reads every input into the sink (started), each from its format or the one
/// of --format; the first fault stops the run.
void ReadInputs(const std::vector<std::string>& inputs, const readers::Options& options);
