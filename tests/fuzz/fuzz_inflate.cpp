// The gzip inflater with the fast library against the same with zlib, on the
// same bytes fed in the same pieces: both unpack every member to the same
// bytes, ending each at the same place, or both fail (damaged or cut short),
// having given out only a prefix of the same data. Built without ISA-L, both
// sides are zlib and the target checks the wrapper's reading alone.
// One difference is allowed, as the libraries differ there: a block whose
// Huffman code is incomplete (its lengths leave codes unused), which no
// compressor writes, zlib refuses as an invalid set; ISA-L decodes it, and
// then the member's CRC-32 and length, checked here, must still match.
//
// The input is structured: a 12-byte recipe, then a payload. The recipe says
// whether the payload is the gzip stream itself (the seeds, made by gzip,
// and whatever the fuzzer makes of them) or text to pack with zlib here, at
// what level, in one member or two, with which header fields; then one byte
// to damage and how, bytes to cut off the end, and the sizes of the pieces
// of input and of output room.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "readers/inflate.h"
#include "readers/members.h"

namespace {

using Bytes = std::vector<unsigned char>;

/// One member; with fields, a name, a comment, a header CRC and bgzip's
/// extra field, which says the member's length (bsize: that less one).
void Pack(const unsigned char* text, std::size_t size, int level, bool fields, Bytes& out, std::size_t bsize = 0) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  gz_header header{};
  char name[] = "fuzz.dump", comment[] = "c";
  unsigned char extra[] = {'B', 'C', 2, 0, static_cast<unsigned char>(bsize), static_cast<unsigned char>(bsize >> 8)};
  if (fields) {
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.hcrc = 1;
  }
  deflateSetHeader(&stream, &header);
  const std::size_t at = out.size();
  out.resize(at + deflateBound(&stream, size) + 64);
  stream.next_in = const_cast<unsigned char*>(text);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data() + at;
  stream.avail_out = static_cast<uInt>(out.size() - at);
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(at + stream.total_out);
  deflateEnd(&stream);
  // Again with the length known (the header's size is the same).
  if (fields && bsize == 0 && stream.total_out <= 65536) {
    out.resize(at);
    Pack(text, size, level, fields, out, stream.total_out - 1);
  }
}

struct Outcome {
  std::string Out;
  std::vector<std::size_t> Ends;  // where each member ended
  std::vector<std::size_t> OutEnds;  // the bytes out by then
  bool Whole = false;             // every byte taken into whole members
  std::string Error;
};

/// Member after member, as velconv reads a file.
Outcome Inflate(GzipInflater::Engine engine, const Bytes& in, std::size_t inPiece, std::size_t outPiece) {
  GzipInflater inflater(engine);
  if (!inflater.Ready()) std::abort();
  Outcome result;
  std::vector<unsigned char> room(outPiece);
  std::size_t at = 0, offered = 0;
  while (at < in.size()) {
    offered = std::min(in.size(), std::max(offered, at + inPiece));
    std::size_t taken = 0, made = 0;
    const GzipInflater::Step step = inflater.Inflate(in.data() + at, offered - at, taken, room.data(), room.size(), made);
    at += taken;
    result.Out.append(reinterpret_cast<const char*>(room.data()), made);
    if (step == GzipInflater::Step::Failed) {
      result.Error = inflater.Error();
      return result;
    }
    if (step == GzipInflater::Step::MemberEnd) {
      result.Ends.push_back(at);
      result.OutEnds.push_back(result.Out.size());
      if (at == in.size()) result.Whole = true;
      inflater.Restart();
    } else if (taken == 0 && made == 0 && offered == in.size()) {
      return result;  // cut short
    }
  }
  return result;
}

bool IsPrefix(const std::string& a, const std::string& b) {
  return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const unsigned mode = data[0];
  const std::size_t damage = data[1] | data[2] << 8 | data[3] << 16;
  const unsigned char flip = data[4];
  const std::size_t cut = data[5] % 16;
  const std::size_t inPiece = 1 + (data[6] | data[7] << 8) % 8192;
  const std::size_t outPiece = 1 + (data[8] | data[9] << 8 | (data[10] & 3) << 16);
  const unsigned char* payload = data + 12;
  const std::size_t length = size - 12;

  Bytes stream;
  if (mode & 1) {
    const int level = static_cast<int>((mode >> 1) % 10);
    const std::size_t half = mode & 0x20 ? length / 2 : length;
    Pack(payload, half, level, mode & 0x40, stream);
    if (half < length) Pack(payload + half, length - half, 9 - level, !(mode & 0x40), stream);
  } else {
    stream.assign(payload, payload + length);
  }
  if (flip != 0 && !stream.empty()) stream[damage % stream.size()] ^= flip;
  if (mode & 0x80) stream.resize(stream.size() - std::min(cut, stream.size()));

  const Outcome fast = Inflate(GzipInflater::Engine::Fast, stream, inPiece, outPiece);
  const Outcome zlib = Inflate(GzipInflater::Engine::Zlib, stream, inPiece, outPiece);
  const bool incompleteCode = zlib.Error == "invalid code lengths set" || zlib.Error == "invalid literal/lengths set" ||
                              zlib.Error == "invalid distances set";
  if (fast.Whole != zlib.Whole && !(fast.Whole && incompleteCode)) std::abort();
  if (fast.Whole && zlib.Whole && fast.Out != zlib.Out) std::abort();
  for (std::size_t i = 0; i < std::min(fast.Ends.size(), zlib.Ends.size()); ++i)
    if (fast.Ends[i] != zlib.Ends[i]) std::abort();
  // Whatever came out before a fault is the same data as far as it goes.
  if (!IsPrefix(fast.Out, zlib.Out) && !IsPrefix(zlib.Out, fast.Out)) std::abort();

  // Members that say their sizes, inflated at once, batch after batch, as
  // velconv does from the second member on: the same bytes as one after
  // another (with the same library), up to the end of one of its members.
  std::vector<char> batched;
  std::size_t at = fast.Ends.empty() ? 0 : fast.Ends[0];
  const std::size_t before = fast.Ends.empty() ? 0 : fast.OutEnds[0];
  for (std::size_t taken; at < stream.size() && (taken = InflateSizedMembers(stream.data() + at, stream.size() - at, batched)) > 0;)
    at += taken;
  if (!batched.empty() || (!fast.Ends.empty() && at != fast.Ends[0])) {
    std::size_t k = 0;
    while (k < fast.Ends.size() && fast.Ends[k] != at) ++k;
    if (k == fast.Ends.size() || fast.OutEnds[k] != before + batched.size()) std::abort();
    if (fast.Out.compare(before, batched.size(), batched.data(), batched.size()) != 0) std::abort();
  }
  return 0;
}
