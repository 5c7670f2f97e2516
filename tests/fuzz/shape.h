// Structured inputs of the readers' fuzz targets. An input whose first byte
// is Structured is not a file but the choices of a generator (shape_<format>.h)
// that writes a file of the format from them: the frames, atoms, types and
// velocities of a Model, laid out as the format's documentation lays them
// out, with counts, sizes, places and frame numbers that may claim more or
// less than is there. A mutation of the choices then lands in a field that
// matters, never in a magic or a checksum, which the generator always writes
// right.
//
// A file the generator left whole (Model::Whole) is also checked against the
// model: it must be read without a stop, each frame's records must be the
// model's velocities of the kept types in order, and the atoms of each type
// must be counted as the model has them. A file it damaged is checked by the
// sanitizers and libFuzzer's limits, as a raw input is. For both, what the
// reader writes to standard output, the report of the inputs velconv prints
// after it, and the message it stops with must hold
// no control character: the free text of a file (a title, a units name) may
// hold any, and reaches a terminal only as VisibleText escapes it.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/visible.h"
#include "tests/fuzz/reader_harness.h"
#include "velconv/sidecar.h"
#include "velconv/species.h"

namespace fuzzing {

constexpr std::uint8_t Structured = 0xf5;

/// The generator's choices, taken from the input's bytes in order; zeros
/// once they run out, so that every input makes a file.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : At_(data), End_(data + size) {}
  std::uint64_t Bits(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes && At_ < End_; ++i) value = value << 8 | *At_++;
    return value;
  }
  /// 0 to bound - 1.
  std::uint64_t Below(std::uint64_t bound) { return bound <= 1 ? 0 : Bits(bound <= 256 ? 1 : bound <= 65536 ? 2 : 8) % bound; }
  bool OneIn(unsigned n) { return Below(n) == 0; }
  /// A number that tests a bound of some field's type, or one near want.
  std::uint64_t Limit(std::uint64_t want) {
    static const std::uint64_t limits[] = {0, 1, 2, 3, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff,
                                           std::uint64_t{1} << 32, 1000000000000, std::uint64_t{1} << 62,
                                           std::uint64_t{1} << 63, ~std::uint64_t{0}};
    const std::uint64_t pick = Below(sizeof limits / sizeof limits[0] + 4);
    if (pick < sizeof limits / sizeof limits[0]) return limits[pick];
    const std::uint64_t near[] = {want + 1, want - 1, want * 2, want / 2};
    return near[pick - sizeof limits / sizeof limits[0]];
  }
  bool Done() const { return At_ >= End_; }

 private:
  const std::uint8_t* At_;
  const std::uint8_t* End_;
};

struct Atom {
  int Vx, Vy, Vz;  ///< sixteenths: exact in every format's text and reals, and in 16.16
  std::string Type;
};

struct Model {
  std::vector<std::vector<Atom>> Frames;
  bool Whole = true;           ///< false once the generator damaged the file
  bool Types = false;          ///< the format tells each atom's type
  std::set<std::string> Kept;  ///< --type, when the check keeps some types only
};

/// Velocities in sixteenths, mostly small, sometimes at the edge of 16.16.
inline int Sixteenths(Choices& choices) {
  const int small = static_cast<int>(choices.Below(4097)) - 2048;
  return choices.OneIn(16) ? (choices.OneIn(2) ? 1 : -1) * (32767 * 16) : small;
}

/// Up to most frames of up to atoms atoms each, the types from names.
inline void MakeFrames(Choices& choices, Model& model, std::size_t frames, std::size_t atoms,
                       const std::vector<std::string>& names) {
  const std::size_t count = 1 + choices.Below(frames);
  for (std::size_t f = 0; f < count; ++f) {
    std::vector<Atom>& frame = model.Frames.emplace_back();
    const std::size_t n = choices.Below(atoms + 1);
    for (std::size_t a = 0; a < n; ++a)
      frame.push_back({Sixteenths(choices), Sixteenths(choices), Sixteenths(choices),
                       names.empty() ? std::string() : names[choices.Below(names.size())]});
  }
}

/// Free text as a file may hold it: now and then with a control character
/// (ESC, BEL, DEL, a C1 control in UTF-8) inside.
inline std::string FreeText(Choices& choices, std::string text) {
  static const char* const controls[] = {"\033]0;title\007", "\033[2J", "\177", "\302\233"};
  if (choices.OneIn(4)) text.insert(choices.Below(text.size() + 1), controls[choices.Below(4)]);
  return text;
}

/// A decimal text of sixteenths, as an engine would print it (%g-like or fixed).
inline std::string Decimal(int sixteenths, bool fixed = false) {
  char text[48];
  std::snprintf(text, sizeof text, fixed ? "%.4f" : "%.10g", sixteenths / 16.0);
  return text;
}

inline void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

struct Collect final : RecordConsumer {
  std::vector<std::vector<std::int32_t>> Frames{1};
  void Records(const unsigned char* records, std::size_t count) override {
    for (std::size_t i = 0; i < 2 * count; ++i)
      Frames.back().push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(Little(records + 4 * i, 4))));
  }
  void FrameEnd() override { Frames.emplace_back(); }
};

[[noreturn]] inline void Mismatch(const std::string& what) {
  std::fprintf(stderr, "reader mismatch: %s\n", what.c_str());
  std::abort();
}

/// The first control character of text (a line end aside), or -1.
inline int ControlIn(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return c;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return static_cast<unsigned char>(text[i + 1]);
  }
  return -1;
}

/// Standard output, into a file of its own while a reader runs.
class CaptureOutput {
 public:
  CaptureOutput() {
    std::fflush(stdout);
    Fd_ = memfd_create("fuzz-output", MFD_CLOEXEC);
    Saved_ = dup(STDOUT_FILENO);
    if (Fd_ >= 0 && Saved_ >= 0) dup2(Fd_, STDOUT_FILENO);
  }
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  /// What was written, standard output given back.
  std::string Text() {
    std::fflush(stdout);
    if (Saved_ >= 0) dup2(Saved_, STDOUT_FILENO);
    std::string text;
    char block[4096];
    ssize_t got = 0;
    for (off_t at = 0; Fd_ >= 0 && (got = pread(Fd_, block, sizeof block, at)) > 0; at += got)
      text.append(block, static_cast<std::size_t>(got));
    return text;
  }
  ~CaptureOutput() {
    if (Fd_ >= 0) close(Fd_);
    if (Saved_ >= 0) close(Saved_);
  }

 private:
  int Fd_ = -1, Saved_ = -1;
};

/// Reads file as format; for a whole file, holds what was read to model.
inline void CheckFile(const std::string& file, InputFormat format, Choices& choices, Model& model) {
  std::string kept;
  if (model.Whole && model.Types) {
    // Some of the types present (one at least, so that --type takes atoms).
    std::set<std::string> present;
    for (const auto& frame : model.Frames)
      for (const Atom& atom : frame) present.insert(atom.Type);
    for (const std::string& type : present)
      if (choices.OneIn(2) || (model.Kept.empty() && type == *present.rbegin())) model.Kept.insert(type);
    for (const std::string& type : model.Kept) kept += (kept.empty() ? "" : ",") + type;
  }
  Collect collect;
  CaptureOutput capture;
  // The inputs' report as velconv prints it after a run (a dump's frames,
  // timesteps, times and units).
  ResetSidecarInputs();
  SidecarInput("input", FormatKeyword(format));
  const Outcome outcome = RunReader(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), format,
                                    model.Whole ? &collect : nullptr, kept);
  if (!outcome.Stopped) ReportInputs(stdout, "all");
  ResetSidecarInputs();
  const std::string report = capture.Text();
  for (const std::string* text : {&report, &outcome.Message})
    if (const int control = ControlIn(*text); control >= 0)
      Mismatch("the control character " + std::to_string(control) + " reaches the terminal in: " + VisibleText(*text));
  if (!model.Whole) return;
  if (outcome.Stopped) Mismatch("a whole file stopped the run: " + outcome.Message);
  collect.Frames.pop_back();
  if (collect.Frames.size() != model.Frames.size())
    Mismatch(std::to_string(collect.Frames.size()) + " frames read of " + std::to_string(model.Frames.size()));
  std::map<std::string, std::uint64_t> counts;
  for (std::size_t f = 0; f < model.Frames.size(); ++f) {
    std::vector<std::int32_t> want;
    for (const Atom& atom : model.Frames[f]) {
      if (!model.Kept.empty() && model.Kept.count(atom.Type) == 0) continue;
      want.push_back(atom.Vx * 4096);
      want.push_back(atom.Vy * 4096);
      ++counts[atom.Type];
    }
    const std::vector<std::int32_t>& got = collect.Frames[f];
    if (got.size() != want.size())
      Mismatch("frame " + std::to_string(f + 1) + ": " + std::to_string(got.size() / 2) + " records of " +
               std::to_string(want.size() / 2) + " atoms");
    for (std::size_t i = 0; i < want.size(); ++i)
      if (got[i] != want[i])
        Mismatch("frame " + std::to_string(f + 1) + ", record " + std::to_string(i / 2 + 1) + ": " +
                 (i % 2 == 0 ? "vx " : "vy ") + std::to_string(got[i]) + ", written " + std::to_string(want[i]));
  }
  if (!model.Types) return;
  for (const TypeMass& seen : MassesSeen()) {
    const auto want = counts.find(seen.Type);
    if (want == counts.end() || want->second != seen.Atoms)
      Mismatch("type " + seen.Type + ": " + std::to_string(seen.Atoms) + " atoms, not " +
               std::to_string(want == counts.end() ? 0 : want->second));
  }
}

/// A raw input, or the choices of shape (std::string shape(Choices&, Model&)).
template <typename Shape>
void RunShaped(const std::uint8_t* data, std::size_t size, InputFormat format, Shape shape) {
  if (size == 0 || data[0] != Structured) {
    RunReader(data, size, format);
    return;
  }
  Choices choices(data + 1, size - 1);
  Model model;
  const std::string file = shape(choices, model);
  // To look at what an input makes: the file as the generator wrote it.
  if (const char* keep = std::getenv("FUZZ_SHAPED_FILE")) {
    if (std::FILE* out = std::fopen(keep, "wb")) {
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
    }
  }
  CheckFile(file, format, choices, model);
}

/// The custom mutators take a structured input as libFuzzer does.
inline bool IsStructured(const std::uint8_t* data, std::size_t size) { return size > 0 && data[0] == Structured; }

}  // namespace fuzzing
