// HOOMD-blue GSD files. The file layer: a 256-byte header (the magic
// 0x65DF65DF65DF65DF, the place and size of the index and of the name list,
// the versions, the application and schema names), an index of 32-byte
// entries (frame, N, place, M, name id, type, flags; an entry at place 0 ends
// it), a name list (in version 1 files 64-byte names, in version 2 names
// ended by a 0 byte, in a block of as many 64-byte units as the header
// says), and the data chunks, each N x M elements of its type. The hoomd
// schema: particles/velocity (N x 3 float), particles/typeid, particles/types
// and particles/mass; a chunk that a frame leaves out is frame 0's, and one
// that no frame holds has its default (mass 1, type 0 "A"; velocity 0, which
// velconv refuses: there are no velocities to convert). The index is read
// first and the chunks at their places, so a GSD file is read as a file, not
// through a pipe or compressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/engine_report.h"
#include "readers/formats.h"
#include "readers/input.h"

using readers::current::Sink;

namespace {

constexpr unsigned char Magic[8] = {0xdf, 0x65, 0xdf, 0x65, 0xdf, 0x65, 0xdf, 0x65};
constexpr std::size_t EntryBytes = 32;

struct Entry {
  std::uint64_t Frame, N, Place;
  std::uint32_t M;
  std::uint16_t Id;
  std::uint8_t Type;
};

using readers::LoadLittle;

std::size_t TypeBytes(std::uint8_t type) {
  switch (type) {
    case 1: case 5: case 11: return 1;  // uint8, int8, character
    case 2: case 6: return 2;           // uint16, int16
    case 3: case 7: case 9: return 4;   // uint32, int32, float
    case 4: case 8: case 10: return 8;  // uint64, int64, double
    default: return 0;
  }
}

[[noreturn]] void FailGsd(const std::string& reason) {
  Stop(ExitMalformed, InputName() + ": not a usable GSD file: " + reason);
}

class File {
 public:
  File() {
    Fd_ = InputPath() == "-" ? dup(STDIN_FILENO) : open(InputPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd_ < 0) Stop(ExitCannotRead, "cannot open " + InputName() + ": " + std::strerror(errno));
    struct stat info;
    if (fstat(Fd_, &info) != 0 || !S_ISREG(info.st_mode))
      Stop(ExitMalformed, InputName() + ": a GSD file is read at the places its index gives: give it as a file, "
                                        "not through a pipe");
    Size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~File() { close(Fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void Read(void* out, std::uint64_t place, std::size_t count, const char* what) const {
    if (!readers::Within(place, count, Size_))
      FailGsd(std::string("the ") + what + " lies beyond the end of the file");
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = pread(Fd_, static_cast<char*>(out) + done, count - done, static_cast<off_t>(place + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Stop(ExitCannotRead, InputName() + ": read error: " + std::strerror(errno));
      if (got == 0) FailGsd(std::string("the file ends in the ") + what);
      done += static_cast<std::size_t>(got);
    }
  }
  std::uint64_t Size() const { return Size_; }

 private:
  int Fd_ = -1;
  std::uint64_t Size_ = 0;
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

bool LooksLikeGsd(std::string_view head) {
  return head.size() >= 8 && std::memcmp(head.data(), Magic, 8) == 0;
}

void ReadGsd() {
  const File file;
  unsigned char header[256];
  file.Read(header, 0, sizeof header, "header");
  if (std::memcmp(header, Magic, 8) != 0)
    FailGsd("no GSD magic at the start of the file (a compressed GSD file must be unpacked first)");
  const std::uint64_t indexPlace = LoadLittle(header + 8, 8);
  const std::uint64_t indexEntries = LoadLittle(header + 16, 8);
  const std::uint64_t namesPlace = LoadLittle(header + 24, 8);
  const std::uint64_t nameUnits = LoadLittle(header + 32, 8);
  const std::uint32_t version = static_cast<std::uint32_t>(LoadLittle(header + 44, 4));
  const std::string schema(reinterpret_cast<const char*>(header + 112), strnlen(reinterpret_cast<const char*>(header + 112), 64));
  if (version >> 16 < 1 || version >> 16 > 2)
    FailGsd("file layer version " + std::to_string(version >> 16) + "." + std::to_string(version & 0xffff));
  if (schema != "hoomd") FailGsd("the schema is \"" + VisibleText(schema) + "\", not hoomd");
  if (indexEntries > file.Size() / EntryBytes || nameUnits > file.Size() / 64)
    FailGsd("an index or name list larger than the file");

  // The names: their ids are their places in the list.
  std::vector<char> namesBlock(static_cast<std::size_t>(nameUnits * 64));
  file.Read(namesBlock.data(), namesPlace, namesBlock.size(), "name list");
  std::map<std::string, std::uint16_t> ids;
  std::uint64_t nameCount = 0;
  for (std::size_t at = 0; at < namesBlock.size() && namesBlock[at] != '\0' && nameCount <= 0xffff; ++nameCount) {
    const std::size_t room = version >> 16 == 1 ? std::min<std::size_t>(64, namesBlock.size() - at) : namesBlock.size() - at;
    const std::size_t length = strnlen(namesBlock.data() + at, room);
    ids.emplace(std::string(namesBlock.data() + at, length), static_cast<std::uint16_t>(nameCount));
    at += version >> 16 == 1 ? 64 : length + 1;
  }
  auto idOf = [&ids](const char* name) { const auto found = ids.find(name); return found == ids.end() ? -1 : int{found->second}; };
  const int velocityId = idOf("particles/velocity"), typeidId = idOf("particles/typeid"), typesId = idOf("particles/types"),
            massId = idOf("particles/mass"), countId = idOf("particles/N"), stepId = idOf("configuration/step");

  // The index: (frame, id) -> entry. Each entry is checked as the file layer
  // checks it: in frame order, a known type, its data within the file.
  std::vector<unsigned char> raw(static_cast<std::size_t>(indexEntries * EntryBytes));
  file.Read(raw.data(), indexPlace, raw.size(), "index");
  std::map<std::pair<std::uint64_t, int>, Entry> chunks;
  std::uint64_t frames = 0, used = 0;
  for (std::uint64_t e = 0; e < indexEntries; ++e) {
    const unsigned char* at = raw.data() + e * EntryBytes;
    Entry entry{LoadLittle(at, 8), LoadLittle(at + 8, 8), LoadLittle(at + 16, 8), static_cast<std::uint32_t>(LoadLittle(at + 24, 4)),
                static_cast<std::uint16_t>(LoadLittle(at + 28, 2)), at[30]};
    if (entry.Place == 0) break;
    const std::string which = "index entry " + std::to_string(e + 1);
    std::uint64_t bytes = 0;
    if (entry.Frame == UINT64_MAX) FailGsd(which + " names no frame");
    if (entry.Frame + 1 < frames) FailGsd(which + " is out of frame order (frame " + std::to_string(entry.Frame + 1) + ")");
    if (TypeBytes(entry.Type) == 0) FailGsd(which + " has the unknown type " + std::to_string(entry.Type));
    if (entry.Id >= nameCount) FailGsd(which + " names no chunk of the name list");
    if (!readers::CheckedProduct(entry.N, entry.M, TypeBytes(entry.Type), bytes) ||
        !readers::Within(entry.Place, bytes, file.Size()))
      FailGsd(which + " has data beyond the end of the file");
    chunks[{entry.Frame, entry.Id}] = entry;
    frames = entry.Frame + 1;
    ++used;
  }
  if (frames == 0) FailGsd("no frame in the index");
  // A frame without a chunk of its own is frame 1 again; more of them than
  // chunks is an index that is damaged, not a trajectory.
  if (frames - 1 > used)
    FailGsd("the index names frame " + std::to_string(frames) + " with " + std::to_string(used) + " chunks in all");
  auto readChunk = [&file](const Entry& entry, const char* what) {
    // The index was checked: the chunk lies within the file.
    std::vector<unsigned char> data(static_cast<std::size_t>(entry.N * entry.M * TypeBytes(entry.Type)));
    file.Read(data.data(), entry.Place, data.size(), what);
    return data;
  };
  auto element = [](const std::vector<unsigned char>& data, std::uint8_t type, std::size_t index) -> double {
    const unsigned char* at = data.data() + index * TypeBytes(type);
    switch (type) {
      case 9: return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(LoadLittle(at, 4))));
      case 10: return std::bit_cast<double>(LoadLittle(at, 8));
      case 1: case 11: return at[0];
      case 2: return static_cast<double>(LoadLittle(at, 2));
      case 3: return static_cast<double>(LoadLittle(at, 4));
      case 4: return static_cast<double>(LoadLittle(at, 8));
      case 5: return static_cast<signed char>(at[0]);
      case 6: return static_cast<std::int16_t>(LoadLittle(at, 2));
      case 7: return static_cast<std::int32_t>(LoadLittle(at, 4));
      case 8: return static_cast<double>(static_cast<std::int64_t>(LoadLittle(at, 8)));
      default: return 0;
    }
  };

  // The particles of a frame: its particles/N, else frame 0's (-1 when no
  // frame holds one).
  std::map<std::uint64_t, double> counts;
  auto countOf = [&](std::uint64_t frame) -> double {
    if (countId < 0) return -1;
    auto found = chunks.find({frame, countId});
    if (found == chunks.end()) found = chunks.find({0, countId});
    if (found == chunks.end()) return -1;
    const auto known = counts.find(found->second.Frame);
    if (known != counts.end()) return known->second;
    if (found->second.Type != 3 || found->second.N * found->second.M != 1) FailGsd("particles/N is not one uint32");
    const std::vector<unsigned char> n = readChunk(found->second, "particles/N");
    const double value = element(n, found->second.Type, 0);
    counts[found->second.Frame] = value;
    return value;
  };
  // A chunk of the frame, else frame 0's: for the data of each particle only
  // where the two have the same number of particles; null when neither holds
  // it (the schema's default).
  auto chunkOf = [&](std::uint64_t frame, int which, bool perParticle = true) -> const Entry* {
    if (which < 0) return nullptr;
    auto found = chunks.find({frame, which});
    if (found == chunks.end() && (!perParticle || countOf(frame) == countOf(0))) found = chunks.find({0, which});
    return found == chunks.end() ? nullptr : &found->second;
  };
  // The type names of a frame, in one block as the file holds them (so that
  // their memory is the chunk's, not a string's for each).
  struct TypeNames {
    std::vector<unsigned char> Block;
    std::uint64_t Count = 1, Width = 1;
    std::string_view Name(std::uint64_t t) const {
      if (Block.empty()) return "A";
      const char* name = reinterpret_cast<const char*>(Block.data() + t * Width);
      return {name, strnlen(name, static_cast<std::size_t>(Width))};
    }
  };
  auto typesOf = [&](std::uint64_t frame, TypeNames& out) {
    out = TypeNames();
    if (const Entry* entry = chunkOf(frame, typesId, false)) {
      if (TypeBytes(entry->Type) != 1 || entry->M == 0) FailGsd("particles/types is not N x M characters");
      if (entry->N == 0) return;
      out.Block = readChunk(*entry, "particles/types");
      out.Count = entry->N;
      out.Width = entry->M;
    }
  };
  // Every per-particle chunk is of the frame's particles, of the type the
  // schema gives it.
  auto checkParticles = [&](const Entry* entry, std::uint64_t n, const char* what, bool real) {
    if (entry == nullptr) return;
    const bool typeOk = real ? entry->Type == 9 || entry->Type == 10 : entry->Type == 3;
    if (!typeOk || entry->M != 1) FailGsd(std::string(what) + (real ? " is not N reals" : " is not N uint32"));
    if (entry->N != n)
      FailGsd(std::string(what) + " has " + std::to_string(entry->N) + " values for the " + std::to_string(n) + " particles");
  };
  auto stepOf = [&](std::uint64_t frame) -> std::string {
    const Entry* entry = chunkOf(frame, stepId, false);
    if (entry == nullptr) return "0";
    if (entry->Type != 4 || entry->N * entry->M != 1) FailGsd("configuration/step is not one uint64");
    const std::vector<unsigned char> data = readChunk(*entry, "configuration/step");
    return std::to_string(LoadLittle(data.data(), 8));
  };

  std::uint64_t borrowed = 0;  // frames taken whose velocities are frame 1's
  TypeNames names;
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    if (Sink().InputDone()) break;
    const Entry* velocity = chunkOf(frame, velocityId);
    if (velocity == nullptr)
      Stop(ExitNoVelocity, InputName() + ": frame " + std::to_string(frame + 1) +
                               " has no particles/velocity, nor one of frame 1 that applies to it: every velocity is 0");
    const bool wanted = Sink().BeginFrame();
    Sink().FrameTimestep(stepOf(frame));
    if (wanted && velocity->Frame != frame) ++borrowed;
    if (velocity->M != 3 || (velocity->Type != 9 && velocity->Type != 10))
      FailGsd("particles/velocity is not N x 3 reals");
    const double count = countOf(frame);
    if (count >= 0 && count != static_cast<double>(velocity->N))
      FailGsd("frame " + std::to_string(frame + 1) + " has " + Number(count) + " particles, and particles/velocity " +
              std::to_string(velocity->N));
    if (!wanted) continue;
    // In blocks, so that memory does not grow with the particles.
    const std::size_t rowBytes = 3 * TypeBytes(velocity->Type);
    std::vector<unsigned char> block(rowBytes << 15);
    // Each particle's type name and mass (the schema's defaults: type 0,
    // mass 1), for --type, --mass-weighted and the warning of several masses.
    const Entry* typeidChunk = chunkOf(frame, typeidId);
    const Entry* massChunk = chunkOf(frame, massId);
    checkParticles(typeidChunk, velocity->N, "particles/typeid", false);
    checkParticles(massChunk, velocity->N, "particles/mass", true);
    typesOf(frame, names);
    // --type by typeid as well as by name.
    for (std::uint64_t t = 0; t < names.Count; ++t) Sink().TypeAlias(std::to_string(t), names.Name(t));
    std::vector<unsigned char> typeBlock, massBlock;
    for (std::uint64_t p = 0; p < velocity->N;) {
      const std::uint64_t rows = std::min<std::uint64_t>(velocity->N - p, std::uint64_t{1} << 15);
      block.resize(static_cast<std::size_t>(rows) * rowBytes);
      file.Read(block.data(), velocity->Place + p * rowBytes, block.size(), "particles/velocity");
      const auto part = [&](const Entry* entry, std::vector<unsigned char>& out, const char* what) {
        if (entry == nullptr) return;
        out.resize(static_cast<std::size_t>(rows) * TypeBytes(entry->Type));
        file.Read(out.data(), entry->Place + p * TypeBytes(entry->Type), out.size(), what);
      };
      part(typeidChunk, typeBlock, "particles/typeid");
      part(massChunk, massBlock, "particles/mass");
      for (std::uint64_t r = 0; r < rows; ++r, ++p) {
        const std::uint64_t t = typeidChunk != nullptr ? LoadLittle(typeBlock.data() + 4 * r, 4) : 0;
        if (t >= names.Count)
          FailGsd("particle " + std::to_string(p + 1) + " of frame " + std::to_string(frame + 1) + " has typeid " +
                  std::to_string(t) + ", and the frame " + std::to_string(names.Count) +
                  (names.Count == 1 ? " type" : " types"));
        const double mass = massChunk != nullptr ? element(massBlock, massChunk->Type, r) : 1.0;
        Sink().PutAtom(element(block, velocity->Type, r * 3), element(block, velocity->Type, r * 3 + 1),
                       element(block, velocity->Type, r * 3 + 2), true, p + 1, names.Name(t), mass, MassSource::File,
                       0);
      }
      Sink().TickProgress();
    }
  }
  std::uint64_t firstTaken = 0, lastTaken = 0;
  if (!TakenFrames(frames, firstTaken, lastTaken)) return;
  const std::uint64_t lastFrame = lastTaken - 1;
  if (borrowed > 0)
    Sink().Warn(readers::current::Printed(
        "%s: frames taken without a particles/velocity of their own, which have frame 1's: %llu "
        "(HOOMD-blue writes the velocities of every frame with dynamic=['momentum'])",
        InputName().c_str(), static_cast<unsigned long long>(borrowed)));

  // What the report keeps: the last frame read's step, types and masses.
  const std::string step = stepOf(lastFrame);
  typesOf(lastFrame, names);
  const Entry* velocity = chunkOf(lastFrame, velocityId);
  const std::uint64_t n = velocity->N;
  // Per type: the particles and their masses (one, or a range), in blocks
  // of particles, the types and masses of a block read together.
  const Entry* typeids = chunkOf(lastFrame, typeidId);
  const Entry* masses = chunkOf(lastFrame, massId);
  checkParticles(typeids, n, "particles/typeid", false);
  checkParticles(masses, n, "particles/mass", true);
  std::map<std::uint64_t, std::pair<std::uint64_t, std::pair<double, double>>> perType;
  std::vector<unsigned char> types, weights;
  auto readPart = [&file](const Entry* entry, std::uint64_t from, std::uint64_t rows, std::vector<unsigned char>& out,
                          const char* what) {
    if (entry == nullptr) return;
    const std::size_t width = TypeBytes(entry->Type);
    out.resize(static_cast<std::size_t>(rows) * width);
    file.Read(out.data(), entry->Place + from * width, out.size(), what);
  };
  for (std::uint64_t p = 0; p < n;) {
    const std::uint64_t rows = std::min<std::uint64_t>(n - p, std::uint64_t{1} << 15);
    readPart(typeids, p, rows, types, "particles/typeid");
    readPart(masses, p, rows, weights, "particles/mass");
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint64_t type = typeids != nullptr ? LoadLittle(types.data() + 4 * r, 4) : 0;
      if (type >= names.Count)
        FailGsd("particle " + std::to_string(p + r + 1) + " of frame " + std::to_string(lastFrame + 1) + " has typeid " +
                std::to_string(type) + ", and the frame " + std::to_string(names.Count) +
                (names.Count == 1 ? " type" : " types"));
      const double mass = masses != nullptr ? element(weights, masses->Type, r) : 1.0;
      auto [place, fresh] = perType.try_emplace(type, 0, std::make_pair(mass, mass));
      auto& [count, range] = place->second;
      ++count;
      range.first = std::min(range.first, mass);
      range.second = std::max(range.second, mass);
    }
    p += rows;
  }
  std::string text;
  for (const auto& [type, what] : perType) {
    const std::string name = VisibleText(names.Name(type));
    text += text.empty() ? "" : ", ";
    text += "type " + name + " (mass " + Number(what.second.first) +
            (what.second.second != what.second.first ? " to " + Number(what.second.second) : std::string()) +
            "): " + std::to_string(what.first) + (what.first == 1 ? " particle" : " particles");
  }
  Sink().Report(readers::current::Printed("%s: %s (%sstep %s); %s", InputName().c_str(),
              TakenFramesText(frames, firstTaken, lastTaken).c_str(), firstTaken == lastTaken ? "" : "the last at ",
              step.c_str(), text.c_str()));
}
