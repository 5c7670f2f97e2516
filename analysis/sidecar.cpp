#include "analysis/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "analysis/velocity.h"
#include "runtime/extended.h"
#include "runtime/filemark.h"
#include "runtime/outfile.h"
#include "stats/equipartition.h"
#include "runtime/visible.h"

namespace {

// A sidecar of a run over many frames lists them all; beyond this it is not
// velconv's.
constexpr off_t SidecarLimit = off_t{64} << 20;

bool OptionGiven = false;
double OptionScale = 0;
bool SidecarRead = false;
double SidecarScale = 0;
std::string VelocityUnit;
nlohmann::ordered_json Source;  // null when there is none
std::string Warning;

// The file the sidecar was checked against, open until the first pass has
// opened its own.
int CheckedFd = -1;
FileIdentity Checked;
std::string CheckedPath;

// A sidecar of velconv's nests five deep.
constexpr int NestingLimit = 64;

// The deepest nesting of arrays and objects in JSON text, strings left out.
int NestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool DescribedMark(const nlohmann::ordered_json& file, FileMark& mark) {
  if (!file.is_object()) return false;
  const auto bytes = file.find("bytes");
  const auto hash = file.find("fnv1a64_ends");
  if (bytes == file.end() || !bytes->is_number_unsigned() || hash == file.end() || !hash->is_string()) return false;
  mark.Bytes = bytes->get<std::uint64_t>();
  return ParseMarkHash(hash->get<std::string>(), mark.Hash);
}

void LeaveOut(const std::string& path, const std::string& why) {
  Warning = "velhist: left out " + VisibleText(path) + ": " + why;
}

bool ReadWhole(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<off_t>(text.size()) > SidecarLimit) {
      errno = EFBIG;
      return false;
    }
  }
}

}  // namespace

bool SetScaleOption(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  double value;
  {
    // A value beyond the doubles is refused, not a trap.
    FpTrapsOff quiet;
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
  }
  if (copy.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || !(value > 0)) return false;
  OptionGiven = true;
  OptionScale = value;
  return true;
}

void LoadSidecar(const char* name) {
  const std::string path = std::string(name) + ".json";
  // Both opened under the shared lock whose exclusive side velconv renames a
  // pair under (the sidecar first): the two opened are of one run, unless a
  // run stopped between its renames or the file system has no such locks,
  // which the mark below tells. Once open, neither changes: velconv writes a
  // new file each time and renames it over the name. What the passes read is
  // the file opened here only if the first pass opens the same file
  // (ConfirmSidecarFile); the second pass stops on another (velocity.cpp).
  // The velocity file only where there is a sidecar: opened and closed, a
  // FIFO would lose its writer.
  const int lock = ReadLockFolderOf(path.c_str());
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int openError = errno;
  const int velocityFd = fd >= 0 ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (lock >= 0) close(lock);
  const auto done = [&] {
    if (velocityFd >= 0) close(velocityFd);
  };
  if (fd < 0) {
    done();
    // No sidecar can have a name longer than the system allows.
    if (openError != ENOENT && openError != ENOTDIR && openError != ENAMETOOLONG)
      LeaveOut(path, std::strerror(openError));
    return;
  }
  struct stat info;
  std::string text;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool read = regular && ReadWhole(fd, text);
  const int error = errno;
  close(fd);
  if (!regular) return done(), LeaveOut(path, "not a regular file");
  if (!read) return done(), LeaveOut(path, std::strerror(error));
  // velconv's sidecar nests five deep; the parser and the summary's writer
  // recurse, and a file nested without end would take the stack.
  if (NestingDepth(text) > NestingLimit) return done(), LeaveOut(path, "not velconv's (nested too deep)");
  nlohmann::ordered_json json;
  {
    // Numbers beyond the doubles become infinities on the way, not traps.
    FpTrapsOff quiet;
    json = nlohmann::ordered_json::parse(text, nullptr, false);
  }
  if (json.is_discarded() || !json.is_object()) return done(), LeaveOut(path, "not JSON");
  const auto scale = json.find("scale");
  if (scale == json.end() || !scale->is_number() || !std::isfinite(scale->get<double>()) || !(scale->get<double>() > 0))
    return done(), LeaveOut(path, "no scale above 0 in it");
  const auto file = json.find("file");
  if (file == json.end()) {
    // An older velconv's: it says nothing of the file it describes.
    Warning = "velhist: " + VisibleText(path) + " does not say which velocity file it describes (an older velconv's): its scale is taken unchecked";
  } else {
    FileMark described, found;
    if (!DescribedMark(*file, described)) return done(), LeaveOut(path, "its \"file\" is not velconv's");
    struct stat velocity;
    if (velocityFd >= 0 && fstat(velocityFd, &velocity) == 0 && !S_ISREG(velocity.st_mode))
      return done(), LeaveOut(path, VisibleText(name) + " is not a regular file to check it against");
    if (velocityFd < 0 || !MarkOfFile(velocityFd, found))
      return done(), LeaveOut(path, VisibleText(name) + " cannot be checked against it: " + std::strerror(errno));
    if (!(found == described)) {
      const std::string of = found.Bytes != described.Bytes
                                 ? std::to_string(described.Bytes) + " bytes, not " + std::to_string(found.Bytes)
                                 : "its content differs at the ends";
      return done(), LeaveOut(path, "it describes another velocity file than " + VisibleText(name) + " (" + of + ")");
    }
  }
  struct stat velocity;
  if (velocityFd >= 0 && fstat(velocityFd, &velocity) == 0)
    Checked = {static_cast<std::uint64_t>(velocity.st_dev), static_cast<std::uint64_t>(velocity.st_ino)};
  // Held open until the passes have opened their file, so that its inode
  // cannot pass to another file meanwhile.
  CheckedFd = velocityFd;
  CheckedPath = path;
  SidecarRead = true;
  SidecarScale = scale->get<double>();
  const auto unit = json.find("velocity_unit");
  if (unit != json.end() && unit->is_string()) VelocityUnit = unit->get<std::string>();
  const auto source = json.find("source");
  if (source != json.end()) Source = *source;
}

void ConfirmSidecarFile(const FileIdentity& read) {
  if (CheckedFd < 0) return;
  close(CheckedFd);
  CheckedFd = -1;
  if (!SidecarRead || read == Checked) return;
  // Another file took the name between the check and the first pass.
  SidecarRead = false;
  SidecarScale = 0;
  VelocityUnit.clear();
  Source = nullptr;
  LeaveOut(CheckedPath, "the velocity file was replaced after it was checked against it");
}

const std::string& VelocityUnitName() { return VelocityUnit; }

const nlohmann::ordered_json& SidecarSource() { return Source; }

bool ScaleKnown() { return OptionGiven || SidecarRead; }
double Scale() { return OptionGiven ? OptionScale : SidecarScale; }

namespace {

Extended SquaredRatio(double vrms, double scale) {
  const Extended ratio = static_cast<Extended>(vrms) / static_cast<Extended>(scale);
  return ratio * ratio;
}

bool WithinDoubles(Extended value) { return value <= static_cast<Extended>(std::numeric_limits<double>::max()); }

}  // namespace

bool TemperatureKnown() {
  // Both are at most 2^1024 apart, so the square stays far inside extended.
  return ScaleKnown() && WithinDoubles(SquaredRatio(Vrms(), Scale()));
}

double Temperature() { return ToDouble(SquaredRatio(Vrms(), Scale())); }

bool TemperatureOf(double vrms, double scale, double& temperature) {
  const Extended squared = SquaredRatio(vrms, scale);
  if (!WithinDoubles(squared)) return false;
  temperature = ToDouble(squared);
  return true;
}

void AddUnitFields(nlohmann::ordered_json& json) {
  if (ScaleKnown()) {
    json["scale"] = Scale();
    json["velocity_unit"] = VelocityUnit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(VelocityUnit);
    json["temperature"] = TemperatureKnown() ? nlohmann::ordered_json(Temperature()) : nlohmann::ordered_json(nullptr);
  } else {
    json["scale"] = nullptr;
    json["velocity_unit"] = nullptr;
    json["temperature"] = nullptr;
  }
  json["source"] = Source;
  // Where velconv judged equipartition from what it read (vz and the
  // atoms' types included), the verdict requires it: ks_p and its p-value
  // judged together, as velrelax judges a frame (stats/equipartition.h).
  AddEquipartitionVerdict(json, SidecarEquipartitionP());
}

std::optional<double> SidecarEquipartitionP() {
  if (!Source.is_object() || !Source.contains("equipartition")) return std::nullopt;
  const nlohmann::ordered_json& shares = Source["equipartition"];
  if (shares.is_object() && shares.contains("p") && shares["p"].is_number()) return shares["p"].get<double>();
  return std::nullopt;
}

void AddEquipartitionVerdict(nlohmann::ordered_json& json, std::optional<double> p) {
  json["equipartition_p"] = p ? nlohmann::ordered_json(*p) : nlohmann::ordered_json(nullptr);
  if (!p || !json.contains("ks_p") || !json["ks_p"].is_number() || !json.contains("equilibrium")) return;
  Equipartition e;
  e.P = p;
  // One test at 1 % of the two together (Bonferroni), in place of ks_p's alone.
  json["equilibrium"] = WithEquipartition(json["ks_p"].get<double>(), e) >= 0.01;
}

std::string SidecarWarning() { return Warning; }

void ResetSidecar() {
  if (CheckedFd >= 0) close(CheckedFd);
  CheckedFd = -1;
  Checked = {};
  OptionGiven = SidecarRead = false;
  OptionScale = SidecarScale = 0;
  VelocityUnit.clear();
  Source = nullptr;
  Warning.clear();
}
