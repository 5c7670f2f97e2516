#include "runtime/visible.h"

#include <gtest/gtest.h>

#include <string>

TEST(VisibleText, EscapesEverythingATerminalWouldObey) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"samples/gas.vel", "samples/gas.vel"},
      {"a\033]2;PWNED\007b", "a\\033]2;PWNED\\007b"},
      {std::string("nul\0end", 7), "nul\\000end"},
      {"line\nend\r", "line\\012end\\015"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x98\x80"},
      // C1 CSI as UTF-8, and as a lone 8-bit byte.
      {"x\xc2\x9b" "31m", "x\\xc2\\x9b31m"},
      {"x\x9b" "31m", "x\\x9b31m"},
      // Not well formed: overlong, a surrogate, beyond U+10FFFF, cut short.
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"end\xe2\x80", "end\\xe2\\x80"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const auto& row : rows) EXPECT_EQ(VisibleText(row.in), row.out) << row.out;
}
