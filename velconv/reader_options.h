// The options and the input loop of velconv's readers, shared by every
// program that reads what the engines write through them (velconv, velrelax):
// --format, --columns, --scale, --clamp, --type, --masses, --reference-mass
// and --mass-weighted, and the reading of every input, in the order given, as
// successive frames into the sink.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "velconv/formats.h"
#include "velconv/sink.h"

struct ReaderOptions {
  InputFormat Format = InputFormat::Detect;
  bool HaveScale = false;      ///< --scale given (into the sink's settings)
  bool HaveReference = false;  ///< --reference-mass given
};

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
void ReadInputs(const std::vector<std::string>& inputs, InputFormat format);
