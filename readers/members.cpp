#include "readers/members.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "readers/inflate.h"

namespace {

constexpr std::size_t MostUnpacked = std::size_t{1} << 16;

struct Member {
  std::size_t At = 0, Length = 0;
  std::vector<char> Out;
  bool Whole = false;
};

std::size_t Threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

void InflateMember(GzipInflater& inflater, const unsigned char* packed, Member& member) {
  // One byte of room more than a member may unpack to: one that fills it is
  // left to the caller.
  member.Out.resize(MostUnpacked + 1);
  inflater.Restart();
  std::size_t taken = 0, made = 0;
  const GzipInflater::Step step = inflater.Inflate(packed + member.At, member.Length, taken,
                                                   reinterpret_cast<unsigned char*>(member.Out.data()),
                                                   member.Out.size(), made);
  member.Whole = step == GzipInflater::Step::MemberEnd && taken == member.Length && made <= MostUnpacked;
  member.Out.resize(made);
}

}  // namespace

std::size_t SizedMemberLength(const unsigned char* bytes, std::size_t have) {
  if (have < 12 || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8 || (bytes[3] & 0x04) == 0) return 0;
  const std::size_t extra = bytes[10] | std::size_t{bytes[11]} << 8;
  if (have - 12 < extra) return 0;
  // Subfields: two id bytes, a 2-byte length, the data.
  for (std::size_t at = 12; extra - (at - 12) >= 4;) {
    const std::size_t length = bytes[at + 2] | std::size_t{bytes[at + 3]} << 8;
    if (extra - (at - 12) - 4 < length) return 0;
    if (bytes[at] == 'B' && bytes[at + 1] == 'C' && length == 2) return (bytes[at + 4] | std::size_t{bytes[at + 5]} << 8) + 1;
    at += 4 + length;
  }
  return 0;
}

std::size_t InflateSizedMembers(const unsigned char* packed, std::size_t size, std::vector<char>& out) {
  // Test hook: batches of eight members on eight threads, more than cores.
  static const bool stress = std::getenv("VELCONV_STRESS") != nullptr;
  const std::size_t most = stress ? 8 : 256;
  std::vector<Member> members;
  for (std::size_t at = 0; at < size && members.size() < most;) {
    const std::size_t length = SizedMemberLength(packed + at, size - at);
    if (length == 0 || length > size - at) break;
    members.push_back({at, length, {}, false});
    at += length;
  }
  if (members.empty()) return 0;
  const std::size_t count = std::min(members.size(), stress ? std::size_t{8} : Threads());
  // Task t inflates members t, t + count, ...: each writes only its own
  // members. The packed bytes are written before the threads start (the
  // constructor synchronises with the start of the thread's function), and
  // each thread's writes happen before its join returns, after which this
  // thread reads them: no other ordering is needed.
  auto task = [&](std::size_t first) {
    GzipInflater inflater;
    for (std::size_t i = first; i < members.size(); i += count) {
      if (inflater.Ready()) InflateMember(inflater, packed, members[i]);
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    for (; started < count; ++started) threads.emplace_back(task, started);
  } catch (const std::system_error&) {
    // No thread to be had: the rest on this one.
  }
  task(0);
  for (std::size_t t = started; t < count; ++t) task(t);
  for (std::thread& thread : threads) thread.join();
  std::size_t taken = 0;
  for (const Member& member : members) {
    if (!member.Whole) break;
    out.insert(out.end(), member.Out.begin(), member.Out.end());
    taken = member.At + member.Length;
  }
  return taken;
}
