#include "readers/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef VELHIST_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// The wrapper's fields (RFC 1952).
constexpr unsigned char FlagHeaderCrc = 0x02, FlagExtra = 0x04, FlagName = 0x08, FlagComment = 0x10;
constexpr unsigned char FlagsReserved = 0xe0;
// Both libraries count in 32 bits.
constexpr std::size_t MostAtOnce = std::size_t{1} << 30;

enum class Phase { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Body, Trailer, Done, Failed };

}  // namespace

struct GzipInflater::State {
  Engine Use = Engine::Zlib;
  bool Ready = false;
  Phase At = Phase::Fixed;
  std::string Error;
  // The header as far as it is read: its fixed part, then the field that
  // is being read and how much of it is left.
  unsigned char Fixed[10] = {};
  std::size_t Have = 0;
  std::size_t Left = 0;
  unsigned char Flags = 0;
  uLong HeaderCrc = 0;
  // The member's unpacked bytes: their CRC-32 (zlib's body only; ISA-L
  // keeps its own) and length modulo 2^32, as the trailer gives them.
  uLong Crc = 0;
  std::uint32_t Length = 0;
  unsigned char Trailer[8] = {};
  z_stream Zlib{};
#ifdef VELHIST_HAVE_ISAL
  // Some 40 KiB: on the heap with the rest.
  inflate_state Isal;
#endif

  void Fail(std::string why) {
    At = Phase::Failed;
    Error = std::move(why);
  }
  /// One byte of the header after its fixed part; Left counts what the field lacks.
  void HeaderByte(unsigned char byte);
  void NextField();
  GzipInflater::Step Body(const unsigned char* in, std::size_t inSize, std::size_t& taken, unsigned char* out,
                          std::size_t outSize, std::size_t& made);
};

void GzipInflater::State::NextField() {
  // The optional fields come in this order, each where its flag is set.
  switch (At) {
    case Phase::Fixed:
      At = Phase::ExtraLength;
      Left = 2;
      Have = 0;
      if (Flags & FlagExtra) return;
      [[fallthrough]];
    case Phase::ExtraLength:
    case Phase::Extra:
      At = Phase::Name;
      if (Flags & FlagName) return;
      [[fallthrough]];
    case Phase::Name:
      At = Phase::Comment;
      if (Flags & FlagComment) return;
      [[fallthrough]];
    case Phase::Comment:
      At = Phase::HeaderCrc;
      Left = 2;
      Have = 0;
      if (Flags & FlagHeaderCrc) return;
      [[fallthrough]];
    default:
      At = Phase::Body;
      return;
  }
}

void GzipInflater::State::HeaderByte(unsigned char byte) {
  switch (At) {
    case Phase::ExtraLength:
      HeaderCrc = crc32(HeaderCrc, &byte, 1);
      Have |= static_cast<std::size_t>(byte) << (8 * (2 - Left));
      if (--Left == 0) {
        At = Phase::Extra;
        Left = Have;
        if (Left == 0) NextField();
      }
      return;
    case Phase::Extra:
      HeaderCrc = crc32(HeaderCrc, &byte, 1);
      if (--Left == 0) NextField();
      return;
    case Phase::Name:
    case Phase::Comment:
      HeaderCrc = crc32(HeaderCrc, &byte, 1);
      if (byte == 0) NextField();
      return;
    case Phase::HeaderCrc:
      Have |= static_cast<std::size_t>(byte) << (8 * (2 - Left));
      if (--Left == 0) {
        if (Have != (HeaderCrc & 0xffff)) return Fail("header crc mismatch");
        NextField();
      }
      return;
    default:
      return;
  }
}

GzipInflater::Step GzipInflater::State::Body(const unsigned char* in, std::size_t inSize, std::size_t& taken,
                                             unsigned char* out, std::size_t outSize, std::size_t& made) {
  const unsigned inRoom = static_cast<unsigned>(std::min(inSize, MostAtOnce));
  const unsigned outRoom = static_cast<unsigned>(std::min(outSize, MostAtOnce));
  bool ended = false;
#ifdef VELHIST_HAVE_ISAL
  if (Use == Engine::Fast) {
    Isal.next_in = const_cast<unsigned char*>(in);
    Isal.avail_in = inRoom;
    Isal.next_out = out;
    Isal.avail_out = outRoom;
    const int result = isal_inflate(&Isal);
    taken = inRoom - Isal.avail_in;
    made = outRoom - Isal.avail_out;
    Length += static_cast<std::uint32_t>(made);
    if (result == ISAL_INVALID_BLOCK) Fail("invalid deflate block");
    else if (result == ISAL_INVALID_SYMBOL) Fail("invalid code");
    else if (result == ISAL_INVALID_LOOKBACK) Fail("invalid distance too far back");
    else if (result != ISAL_DECOMP_OK) Fail("inflate error " + std::to_string(result));
    if (At == Phase::Failed) return Step::Failed;
    if (Isal.block_state == ISAL_BLOCK_FINISH) {
      Crc = Isal.crc;
      // ISA-L reads ahead into a 64-bit word (read_in, read_in_length
      // bits, the next bit lowest), which it keeps at the end of the data:
      // the whole bytes of it after the last block's partial byte are the
      // trailer's first (at most 8 of them, so no byte beyond the trailer).
      At = Phase::Trailer;
      Have = 0;
      const int bits = std::max(Isal.read_in_length, 0);
      std::uint64_t rest = Isal.read_in >> (bits % 8);
      for (int i = 0; i < bits / 8 && Have < 8; ++i, rest >>= 8) Trailer[Have++] = static_cast<unsigned char>(rest);
      Isal.read_in_length = 0;
      return Step::More;
    }
  }
#endif
  if (Use == Engine::Zlib) {
    Zlib.next_in = const_cast<unsigned char*>(in);
    Zlib.avail_in = inRoom;
    Zlib.next_out = out;
    Zlib.avail_out = outRoom;
    const int result = inflate(&Zlib, Z_NO_FLUSH);
    taken = inRoom - Zlib.avail_in;
    made = outRoom - Zlib.avail_out;
    Length += static_cast<std::uint32_t>(made);
    Crc = crc32_z(Crc, out, made);
    // Z_BUF_ERROR is only a call that could do nothing.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      Fail(Zlib.msg != nullptr ? std::string(Zlib.msg) : "zlib error " + std::to_string(result));
      return Step::Failed;
    }
    ended = result == Z_STREAM_END;
  }
  if (ended) {
    At = Phase::Trailer;
    Have = 0;
  }
  return Step::More;
}

GzipInflater::GzipInflater(Engine engine) : State_(new (std::nothrow) State) {
  if (State_ == nullptr) return;
  State& s = *State_;
#ifdef VELHIST_HAVE_ISAL
  s.Use = engine;
  if (engine == Engine::Fast) {
    isal_inflate_init(&s.Isal);
    // The deflate data alone, with their CRC-32 kept: the wrapper is ours.
    s.Isal.crc_flag = ISAL_GZIP_NO_HDR;
  }
#else
  (void)engine;
#endif
  // Raw deflate data (negative window bits): the wrapper is ours.
  s.Ready = s.Use != Engine::Zlib || inflateInit2(&s.Zlib, -15) == Z_OK;
  Restart();
}

GzipInflater::~GzipInflater() {
  if (State_ != nullptr && State_->Use == Engine::Zlib && State_->Ready) inflateEnd(&State_->Zlib);
}

bool GzipInflater::Ready() const { return State_ != nullptr && State_->Ready; }
bool GzipInflater::UsesFast() const { return State_ != nullptr && State_->Use == Engine::Fast; }

bool GzipInflater::HaveFast() {
#ifdef VELHIST_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

void GzipInflater::Restart() {
  if (!Ready()) return;
  State& s = *State_;
  s.At = Phase::Fixed;
  s.Error.clear();
  s.Have = s.Left = 0;
  s.Flags = 0;
  s.HeaderCrc = crc32(0, nullptr, 0);
  s.Crc = crc32(0, nullptr, 0);
  s.Length = 0;
#ifdef VELHIST_HAVE_ISAL
  if (s.Use == Engine::Fast) {
    isal_inflate_reset(&s.Isal);
    s.Isal.crc_flag = ISAL_GZIP_NO_HDR;
  }
#endif
  if (s.Use == Engine::Zlib) inflateReset(&s.Zlib);
}

const std::string& GzipInflater::Error() const {
  static const std::string noMemory = "out of memory";
  return Ready() ? State_->Error : noMemory;
}

GzipInflater::Step GzipInflater::Inflate(const unsigned char* in, std::size_t inSize, std::size_t& taken,
                                         unsigned char* out, std::size_t outSize, std::size_t& made) {
  taken = made = 0;
  if (!Ready()) return Step::Failed;
  State& s = *State_;
  for (;;) {
    switch (s.At) {
      case Phase::Failed:
        return Step::Failed;
      case Phase::Done:
        return Step::MemberEnd;
      case Phase::Fixed:
        while (s.Have < 10 && taken < inSize) s.Fixed[s.Have++] = in[taken++];
        if (s.Have < 10) return Step::More;
        if (s.Fixed[0] != 0x1f || s.Fixed[1] != 0x8b) {
          s.Fail("incorrect header check");
        } else if (s.Fixed[2] != 8) {
          s.Fail("unknown compression method");
        } else if (s.Fixed[3] & FlagsReserved) {
          s.Fail("unknown header flags set");
        } else {
          s.Flags = s.Fixed[3];
          s.HeaderCrc = crc32(s.HeaderCrc, s.Fixed, 10);
          s.NextField();
        }
        break;
      case Phase::ExtraLength:
      case Phase::Extra:
      case Phase::Name:
      case Phase::Comment:
      case Phase::HeaderCrc:
        if (taken == inSize) return Step::More;
        // The fields are short but for the extra one, which only a few
        // writers fill (bgzip's 6 bytes): byte by byte is quick enough.
        s.HeaderByte(in[taken++]);
        break;
      case Phase::Body: {
        std::size_t used = 0, unpacked = 0;
        const Step step = s.Body(in + taken, inSize - taken, used, out + made, outSize - made, unpacked);
        taken += used;
        made += unpacked;
        if (step == Step::Failed) return step;
        // No progress: it wants more input or more room.
        if (s.At == Phase::Body && used == 0 && unpacked == 0) return Step::More;
        break;
      }
      case Phase::Trailer:
        while (s.Have < 8 && taken < inSize) s.Trailer[s.Have++] = in[taken++];
        if (s.Have < 8) return Step::More;
        {
          std::uint32_t crc = 0, length = 0;
          for (int i = 3; i >= 0; --i) {
            crc = crc << 8 | s.Trailer[i];
            length = length << 8 | s.Trailer[4 + i];
          }
          if (crc != (s.Crc & 0xffffffffu)) {
            s.Fail("incorrect data check");
          } else if (length != s.Length) {
            s.Fail("incorrect length check");
          } else {
            s.At = Phase::Done;
          }
        }
        break;
    }
  }
}
