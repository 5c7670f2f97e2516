// velconv's line splitter, 16 bytes at a time, against SplitFields on the
// line cut out by hand: the same line ends, the same field count and the same
// fields, for lines of any length, any blanks and any bytes, and a room for
// fields from the first byte of the input (so that fields beyond it are
// counted, not stored).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "readers/lines.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_velconv_lines: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = data[0] % 9;
  // A copy of its own size, so that a read past the end is seen by the sanitizer.
  std::vector<char> text(data + 1, data + size);
  const char* at = text.data();
  const char* const last = text.data() + text.size();
  std::vector<std::string_view> fast(room + 1), slow(room + 1);
  while (at < last) {
    std::size_t count = 0;
    const char* const end = SplitBlankLine(at, last, fast.data(), room, count);
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(last - at));
    const char* const want = newline != nullptr ? static_cast<const char*>(newline) : last;
    Check(end == want, "the line ends elsewhere");
    const std::string_view line(at, static_cast<std::size_t>(want - at));
    const std::size_t expected = SplitFields(line, 0, slow.data(), room);
    Check(count == expected, "another field count");
    for (std::size_t i = 0; i < count && i < room; ++i) {
      Check(fast[i].data() == slow[i].data() && fast[i].size() == slow[i].size(), "another field");
    }
    at = want + (want < last ? 1 : 0);
  }
  return 0;
}
