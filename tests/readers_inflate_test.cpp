#include "readers/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Step = GzipInflater::Step;
using Engine = GzipInflater::Engine;

/// Lines like a dump's, with repeats near and far (beyond the 32 KiB window).
std::string DumpText(std::size_t lines) {
  std::string text;
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < lines; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    text += std::to_string(i + 1) + " 1 " + std::to_string(state >> 40) + " -0." + std::to_string(state >> 11) + "\n";
    if (i % 997 == 0) text += text.substr(text.size() / 3, 200);
  }
  return text;
}

struct Wrapper {
  int Level = 6;
  bool Name = false, Comment = false, Extra = false, HeaderCrc = false;
};

/// A gzip member as zlib writes one.
Bytes Gzip(const std::string& text, const Wrapper& wrapper = {}) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, wrapper.Level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  char name[] = "run.dump", comment[] = "2D gas";
  unsigned char extra[] = {'B', 'C', 2, 0, 0x34, 0x12};
  if (wrapper.Name) header.name = reinterpret_cast<Bytef*>(name);
  if (wrapper.Comment) header.comment = reinterpret_cast<Bytef*>(comment);
  if (wrapper.Extra) {
    header.extra = extra;
    header.extra_len = sizeof extra;
  }
  header.hcrc = wrapper.HeaderCrc;
  header.os = 3;
  EXPECT_EQ(deflateSetHeader(&stream, &header), Z_OK);
  Bytes packed(deflateBound(&stream, text.size()) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

struct Outcome {
  std::string Out;
  Step Last = Step::More;
  std::size_t Taken = 0;  ///< input bytes taken
  std::string Error;
};

/// Feeds in, inChunk bytes at a time, into outChunk bytes of room at a
/// time, until the member ends, the data fail, or nothing more happens.
Outcome Feed(GzipInflater& inflater, const Bytes& in, std::size_t inChunk, std::size_t outChunk) {
  Outcome result;
  std::vector<unsigned char> room(outChunk);
  std::size_t given = 0;  // bytes of in offered so far
  for (;;) {
    given = std::min(in.size(), std::max(given, result.Taken + inChunk));
    std::size_t taken = 0, made = 0;
    result.Last = inflater.Inflate(in.data() + result.Taken, given - result.Taken, taken, room.data(), room.size(), made);
    result.Taken += taken;
    result.Out.append(reinterpret_cast<const char*>(room.data()), made);
    if (result.Last != Step::More) break;
    if (taken == 0 && made == 0 && given == in.size()) break;
  }
  result.Error = inflater.Error();
  return result;
}

struct Pieces {
  std::size_t In, Out;
};
// Whole buffers, a byte at a time each way, and sizes that cut every field.
const Pieces Feeds[] = {{1 << 22, 1 << 22}, {1, 1 << 16}, {1 << 22, 1}, {7, 13}, {3000, 65536}};

class Inflater : public ::testing::TestWithParam<Engine> {};

TEST_P(Inflater, UnpacksMembersOfEveryWrapperFedInAnyPieces) {
  const std::string text = DumpText(5000);
  const Wrapper wrappers[] = {{}, {9, true, true, true, true}, {0}, {1, true}, {6, false, false, true, false}};
  for (const Wrapper& wrapper : wrappers) {
    const Bytes packed = Gzip(text, wrapper);
    for (const Pieces feed : Feeds) {
      SCOPED_TRACE("level " + std::to_string(wrapper.Level) + ", pieces " + std::to_string(feed.In) + "/" +
                   std::to_string(feed.Out));
      GzipInflater inflater(GetParam());
      ASSERT_TRUE(inflater.Ready());
      const Outcome got = Feed(inflater, packed, feed.In, feed.Out);
      EXPECT_EQ(got.Last, Step::MemberEnd) << got.Error;
      EXPECT_EQ(got.Taken, packed.size());
      EXPECT_TRUE(got.Out == text);
    }
  }
}

TEST_P(Inflater, StopsAtTheEndOfEachMemberAndGoesOnAfterRestart) {
  const std::string first = DumpText(3000), second = "ITEM: TIMESTEP\n100\n", third;
  Bytes packed = Gzip(first);
  const std::size_t firstSize = packed.size();
  for (const std::string* text : {&second, &third}) {
    const Bytes more = Gzip(*text, {9, true});
    packed.insert(packed.end(), more.begin(), more.end());
  }
  for (const Pieces feed : Feeds) {
    SCOPED_TRACE("pieces " + std::to_string(feed.In) + "/" + std::to_string(feed.Out));
    GzipInflater inflater(GetParam());
    Outcome got = Feed(inflater, packed, feed.In, feed.Out);
    ASSERT_EQ(got.Last, Step::MemberEnd) << got.Error;
    // Not a byte of the next member taken, however much was offered.
    EXPECT_EQ(got.Taken, firstSize);
    EXPECT_TRUE(got.Out == first);
    std::string all = got.Out;
    std::size_t at = got.Taken;
    for (int member = 0; member < 2; ++member) {
      inflater.Restart();
      const Outcome next = Feed(inflater, Bytes(packed.begin() + static_cast<long>(at), packed.end()), feed.In, feed.Out);
      ASSERT_EQ(next.Last, Step::MemberEnd) << next.Error;
      all += next.Out;
      at += next.Taken;
    }
    EXPECT_EQ(at, packed.size());
    EXPECT_TRUE(all == first + second + third);
  }
}

TEST_P(Inflater, TellsADamagedMemberFromAShortOne) {
  const std::string text = DumpText(2000);
  const Bytes good = Gzip(text, {6, true});
  const std::size_t trailer = good.size() - 8;
  struct Case {
    const char* What;
    std::size_t Place;      // the byte changed
    unsigned char Xor;
    std::size_t Cut;        // bytes cut off the end
    const char* Error;      // nullptr: cut short, no error; "": any message
  };
  const Case cases[] = {
      {"a damaged byte in the data", good.size() / 2, 0x5a, 0, ""},
      {"a reserved block type", 19, 0x02, 0, ""},
      {"the trailer's CRC", trailer + 1, 0x01, 0, "incorrect data check"},
      {"the trailer's length", trailer + 4, 0x80, 0, "incorrect length check"},
      {"the compression method", 2, 0x01, 0, "unknown compression method"},
      {"a reserved flag", 3, 0x20, 0, "unknown header flags set"},
      {"the magic", 1, 0x01, 0, "incorrect header check"},
      {"a short trailer", 0, 0, 3, nullptr},
      {"no trailer", 0, 0, 8, nullptr},
      {"a header alone", 0, 0, good.size() - 12, nullptr},
  };
  for (const Case& c : cases) {
    Bytes packed = good;
    packed[c.Place] ^= c.Xor;
    packed.resize(packed.size() - c.Cut);
    for (const Pieces feed : Feeds) {
      SCOPED_TRACE(std::string(c.What) + ", pieces " + std::to_string(feed.In) + "/" + std::to_string(feed.Out));
      GzipInflater inflater(GetParam());
      const Outcome got = Feed(inflater, packed, feed.In, feed.Out);
      if (c.Error == nullptr) {
        EXPECT_EQ(got.Last, Step::More);
        EXPECT_EQ(got.Taken, packed.size());
        EXPECT_TRUE(text.compare(0, got.Out.size(), got.Out) == 0);
        continue;
      }
      EXPECT_EQ(got.Last, Step::Failed);
      EXPECT_FALSE(got.Error.empty());
      if (*c.Error != 0) {
        EXPECT_EQ(got.Error, c.Error);
      }
      // It stays failed until a restart, then reads a good member again.
      std::size_t taken = 0, made = 0;
      unsigned char room[16];
      EXPECT_EQ(inflater.Inflate(good.data(), good.size(), taken, room, sizeof room, made), Step::Failed);
      inflater.Restart();
      const Outcome again = Feed(inflater, good, feed.In, feed.Out);
      EXPECT_EQ(again.Last, Step::MemberEnd);
      EXPECT_TRUE(again.Out == text);
    }
  }
}

TEST_P(Inflater, ChecksTheHeaderCrc) {
  Bytes packed = Gzip("1 1 0.5 0.25\n", {6, true, true, false, true});
  const std::size_t headerCrc = 10 + sizeof "run.dump" + sizeof "2D gas";
  packed[headerCrc] ^= 0x40;
  GzipInflater inflater(GetParam());
  const Outcome got = Feed(inflater, packed, 1, 64);
  EXPECT_EQ(got.Last, Step::Failed);
  EXPECT_EQ(got.Error, "header crc mismatch");
}

INSTANTIATE_TEST_SUITE_P(Engines, Inflater, ::testing::Values(Engine::Fast, Engine::Zlib),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param == Engine::Fast ? "Fast" : "Zlib");
                         });

TEST(GzipInflater, UsesTheFastLibraryWhereTheBuildHasIt) {
  EXPECT_EQ(GzipInflater(Engine::Fast).UsesFast(), GzipInflater::HaveFast());
  EXPECT_FALSE(GzipInflater(Engine::Zlib).UsesFast());
}

}  // namespace
