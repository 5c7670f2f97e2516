#include "velconv/reader_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "readers/bytes.h"
#include "runtime/visible.h"
#include "velconv/frame_sink.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "velconv/sidecar.h"
#include "velconv/species.h"
#include "velconv/standard.h"

bool TakeProgramArgument(std::string_view argument, const char* program, const char* version,
                         const char* usage, bool& optionsEnd, std::vector<std::string>& inputs) {
  if (optionsEnd || argument == "-" || argument.substr(0, 1) != "-") {
    inputs.emplace_back(argument);
  } else if (argument == "--") {
    optionsEnd = true;
  } else if (argument == "-h" || argument == "--help" || argument == "--version") {
    if (argument == "--version") {
      std::printf("%s %s\n", program, version);
    } else {
      std::fputs(usage, stdout);
    }
    FinishStandardOutput();
    std::exit(0);
  } else {
    return false;
  }
  return true;
}

bool ValueOf(std::string_view argument, std::string_view name, std::string_view& value) {
  if (argument.size() <= name.size() || argument.substr(0, name.size()) != name || argument[name.size()] != '=')
    return false;
  value = argument.substr(name.size() + 1);
  return true;
}

bool TakeReaderOption(std::string_view argument, ReaderOptions& options, SinkSettings& settings,
                      void (*badUsage)(const std::string&)) {
  std::string_view value;
  const auto bad = [&] { badUsage("bad value in " + VisibleText(argument)); };
  if (ValueOf(argument, "--format", value)) {
    if (!ParseInputFormat(value, options.Read.Format)) bad();
  } else if (ValueOf(argument, "--columns", value)) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos && !value.empty()) {
      options.Read.ArrayName = std::string(value);  // one name: an array of a .npz
      return true;
    }
    if (comma == std::string_view::npos || comma == 0 || comma + 1 == value.size() ||
        value.find(',', comma + 1) != std::string_view::npos)
      bad();
    const std::string_view x = value.substr(0, comma), y = value.substr(comma + 1);
    std::uint64_t numberX = 0, numberY = 0;
    const bool sameNumber = readers::ParseCount(x, numberX) && readers::ParseCount(y, numberY) && numberX == numberY;
    const bool sameName = x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char a, char b) {
                            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                          });
    if (sameNumber || sameName) badUsage(VisibleText(argument) + ": one column for both vx and vy");
    options.Read.ColumnX = std::string(x);
    options.Read.ColumnY = std::string(y);
  } else if (ValueOf(argument, "--scale", value)) {
    double scale = 0;
    if (!ParseReal(value, scale) || !std::isfinite(scale) || scale <= 0) bad();
    settings.Scale = scale;
    options.HaveScale = true;
  } else if (ValueOf(argument, "--type", value)) {
    if (!ParseTypeList(value)) bad();
    options.Read.Types = KeptTypes();
  } else if (ValueOf(argument, "--masses", value)) {
    if (!ParseMassList(value)) bad();
    options.Read.Masses = GivenMassList();
  } else if (ValueOf(argument, "--reference-mass", value)) {
    if (!ParseReferenceMass(value)) bad();
    options.Read.ReferenceMass = GivenReferenceMass();
    options.HaveReference = true;
  } else if (argument == "--mass-weighted") {
    SetMassWeighted();
    options.Read.MassWeighted = true;
  } else if (argument == "--clamp") {
    settings.Clamp = true;
  } else if (argument == "--format" || argument == "--columns" || argument == "--scale" || argument == "--type" ||
             argument == "--masses" || argument == "--reference-mass") {
    badUsage("missing value in " + VisibleText(argument));
  } else {
    return false;
  }
  return true;
}

void CheckReaderOptions(const ReaderOptions& options, void (*badUsage)(const std::string&)) {
  if (options.HaveReference && !MassWeighted()) badUsage("--reference-mass without --mass-weighted");
}

void ReadInputs(const std::vector<std::string>& inputs, const readers::Options& options) {
  SinkFrames sink;
  for (const std::string& name : inputs)
    if (const std::optional<readers::Error> error = readers::Read(name, options, sink))
      Fail(error->Code, error->Message);
}
