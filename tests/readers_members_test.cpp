/*
 * Builds gzip members in memory with zlib and checks what SizedMemberLength and
 * InflateSizedMembers make of whole, damaged, missized and cut ones. Sized packs a text into one
 * member and can misstate the size recorded in it, while Lines makes the text, so the wanted
 * output is known without unpacking. The inflating tests lay members end to end, then compare both
 * the number of packed bytes taken and the bytes appended to the output vector.
 */
#include "readers/members.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low count bytes of value, lowest first, as gzip stores its numbers: 6 in two bytes
// becomes 6, 0. count must not pass 4, because shifting a 32-bit value by 32 is undefined.
void Little(Bytes& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// A member as bgzip writes one: an extra field with BC and the member's
/// length less one (lie: added to that), deflate data, CRC-32 and length.
Bytes Sized(const std::string& text, int lie = 0, bool otherFieldFirst = false) {
  // deflate is called once, with Z_FINISH, so all of its output has to fit here; the resize to
  // total_out then drops the spare room.
  Bytes body(compressBound(text.size()) + 64);
  z_stream stream{};
  // Negative window bits make zlib write raw deflate data, since the gzip header and trailer are
  // put around it by hand below.
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = body.data();
  stream.avail_out = static_cast<uInt>(body.size());
  deflate(&stream, Z_FINISH);
  body.resize(stream.total_out);
  deflateEnd(&stream);
  Bytes extra;
  // Five bytes that push BC from offset 12 of the member to 17, so a reader that looks only at a
  // fixed place misses it.
  if (otherFieldFirst) extra = {'x', 'y', 1, 0, 9};
  const std::size_t bc = extra.size();
  // The last two zeros hold the place of the size, which is known only once the parts are added
  // up.
  extra.insert(extra.end(), {'B', 'C', 2, 0, 0, 0});
  Bytes member = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3};
  Little(member, static_cast<std::uint32_t>(extra.size()), 2);
  // The 8 is the trailer: four bytes of CRC-32 and four of length.
  const std::size_t length = member.size() + extra.size() + body.size() + 8;
  // For a length of 300 the value is 299, stored as 43, 1. A lie of -1 wraps around in std::size_t
  // and still gives length - 2.
  extra[bc + 4] = static_cast<unsigned char>((length - 1 + lie) & 0xff);
  extra[bc + 5] = static_cast<unsigned char>((length - 1 + lie) >> 8);
  member.insert(member.end(), extra.begin(), extra.end());
  member.insert(member.end(), body.begin(), body.end());
  Little(member, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size())), 4);
  Little(member, static_cast<std::uint32_t>(text.size()), 4);
  return member;
}

// Each line carries its own number, so a lost or reordered member shows, and neighbouring ranges
// join: Lines(1, 100) + Lines(101, 100) equals Lines(1, 200).
std::string Lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += std::to_string(i) + " 1 0.25 -" + std::to_string(i * 7) + "\n";
  return text;
}

TEST(SizedMemberLength, ReadsTheBcFieldAndNothingElse) {
  const Bytes plain = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0, 0};
  const Bytes member = Sized("a"), other = Sized("a", 0, true);
  Bytes wrongLength = member;
  wrongLength[14] = 3;  // BC's own length
  struct Row {
    const char* What;
    Bytes In;
    std::size_t Have, Want;
  };
  // Ten header bytes, two of extra length and six of BC make 18, enough to know the size before
  // any deflate data is there; 17 bytes lack the size's high byte.
  const Row rows[] = {
      {"bgzip's member", member, member.size(), member.size()},
      {"after another subfield", other, other.size(), other.size()},
      {"the header alone", member, 18, member.size()},
      {"the header cut short", member, 17, 0},
      {"no extra field", plain, plain.size(), 0},
      {"BC with a length other than 2", wrongLength, wrongLength.size(), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(SizedMemberLength(row.In.data(), row.Have), row.Want) << row.What;
}

TEST(InflateSizedMembers, TakesTheWholeMembersBeforeTheFirstThatIsNot) {
  const std::string a = Lines(1, 3000), b = Lines(3001, 2000), c = Lines(5001, 10);
  const Bytes good[] = {Sized(a), Sized(b), Sized(c), Sized("")};
  Bytes damaged = Sized(b);
  damaged[damaged.size() - 6] ^= 1;  // its CRC
  std::string big(70000, 'v');       // more than a member may unpack to
  const Bytes plainMember = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  struct Row {
    const char* What;
    std::vector<Bytes> Members;
    std::size_t WholeOnes;  ///< of Members, taken
  };
  const Row rows[] = {
      {"four members", {good[0], good[1], good[2], good[3]}, 4},
      {"a damaged CRC second", {good[0], damaged, good[2]}, 1},
      {"a size too long second", {good[0], Sized(b, 1), good[2]}, 1},
      {"a size too short second", {good[0], Sized(b, -1), good[2]}, 1},
      {"70000 bytes unpacked second", {good[0], Sized(big), good[2]}, 1},
      {"a member without a size second", {good[0], plainMember, good[2]}, 1},
      {"a damaged CRC first", {damaged, good[0]}, 0},
  };
  for (const Row& row : rows) {
    Bytes packed;
    std::string want;
    std::size_t wantTaken = 0;
    const std::string* texts[] = {&a, &b, &c};
    // All members are packed, but only the first WholeOnes count towards the result. The fourth,
    // made from an empty text, adds no output, yet its packed bytes count as taken.
    for (std::size_t i = 0; i < row.Members.size(); ++i) {
      packed.insert(packed.end(), row.Members[i].begin(), row.Members[i].end());
      if (i < row.WholeOnes) {
        want += i < 3 ? *texts[i] : std::string();
        wantTaken += row.Members[i].size();
      }
    }
    std::vector<char> out = {'>'};  // appended to
    EXPECT_EQ(InflateSizedMembers(packed.data(), packed.size(), out), wantTaken) << row.What;
    EXPECT_TRUE(std::string(out.begin(), out.end()) == ">" + want) << row.What;
  }
}

TEST(InflateSizedMembers, StopsAtAMemberCutByTheEndOfTheBytes) {
  const Bytes first = Sized(Lines(1, 100)), second = Sized(Lines(101, 100));
  Bytes packed = first;
  // Only the last byte of the second member's length is missing, and still nothing of its text may
  // reach out.
  packed.insert(packed.end(), second.begin(), second.end() - 1);
  std::vector<char> out;
  EXPECT_EQ(InflateSizedMembers(packed.data(), packed.size(), out), first.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), Lines(1, 100));
}

TEST(InflateSizedMembers, TakesAtMost256AtOnceInOrder) {
  Bytes packed;
  std::string first256, all;
  for (int i = 0; i < 300; ++i) {
    const Bytes member = Sized(Lines(i * 5, 5));
    packed.insert(packed.end(), member.begin(), member.end());
    if (i < 256) first256 += Lines(i * 5, 5);
    all += Lines(i * 5, 5);
  }
  std::vector<char> out;
  const std::size_t taken = InflateSizedMembers(packed.data(), packed.size(), out);
  EXPECT_TRUE(std::string(out.begin(), out.end()) == first256);
  // Starting at taken, the second call gets the remaining 44 members and appends to the same
  // vector, so the two calls together give the whole text.
  EXPECT_EQ(InflateSizedMembers(packed.data() + taken, packed.size() - taken, out), packed.size() - taken);
  EXPECT_TRUE(std::string(out.begin(), out.end()) == all);
}

}  // namespace
