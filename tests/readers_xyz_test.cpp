#include "readers/xyz.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KeyRow {
  std::string Comment;
  bool Found;
  std::string Value;
};

// Each expected value is what ASE's key_val_str_to_dict gives for the line,
// but for the key's case: ASE wants "Properties" exactly, velconv any case.
TEST(FindCommentKey, ReadsTheLineAsAseDoes) {
  const KeyRow rows[] = {
      {"Properties=species:S:1:vel:R:2", true, "species:S:1:vel:R:2"},
      {"properties=a:R:1", true, "a:R:1"},
      {"Properties = a:R:1", true, "a:R:1"},
      {"Properties= a:R:1", true, "a:R:1"},
      {"Properties =a:R:1", true, "a:R:1"},
      {"note=\"say \\\" Properties=x:R:2 \\\"\" Properties=a:R:1", true, "a:R:1"},
      {"note='Properties=x:R:2' Properties=a:R:1", true, "a:R:1"},
      {"note={Properties=x:R:2} Properties=a:R:1", true, "a:R:1"},
      {"note=[Properties=x:R:2] Properties=a:R:1", true, "a:R:1"},
      {"note=a\\ Properties=x:R:2 Properties=a:R:1", true, "a:R:1"},
      {"Properties=x:R:2 Properties=a:R:1", true, "a:R:1"},          // the last counts
      {"Properties=\"a:R:1\"", true, "a:R:1"},
      {"Properties=a:R:1=b", true, "a:R:1=b"},
      {"Properties", true, "T"},
      {"note=\"Properties=a:R:1\"", false, ""},
      {"note=\"unended Properties=a:R:1", false, ""},
      {"", false, ""},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.Comment);
    std::string value;
    ASSERT_EQ(FindCommentKey(row.Comment, "Properties", value), row.Found);
    if (row.Found) {
      EXPECT_EQ(value, row.Value);
    }
  }
}

struct PropertiesRow {
  std::string Properties;
  bool Ok;
  std::size_t Columns, First, Count;
};

TEST(ParseProperties, FindsTheVelocityWithinTheColumnLimit) {
  const PropertiesRow rows[] = {
      {"species:S:1:pos:R:3:vel:R:3", true, 7, 4, 3},
      {"velo:R:2:species:S:1", true, 3, 0, 2},
      {"species:S:1:pos:R:3", true, 4, 0, 0},
      {"pad:R:4094:vel:R:2", true, 4096, 4094, 2},
      {"pad:R:4095:vel:R:2", false, 0, 0, 0},
      {"pad:R:18446744073709551615:vel:R:2", false, 0, 0, 0},  // no wrap past the limit
      {"vel:R:2:vel:R:2", false, 0, 0, 0},
      {"vel:R:2:velo:R:2", false, 0, 0, 0},
      {"vel:I:2", false, 0, 0, 0},
      {"vel:R:4", false, 0, 0, 0},
      {"vel:R:0", false, 0, 0, 0},
      {"vel:R", false, 0, 0, 0},
  };
  for (const PropertiesRow& row : rows) {
    SCOPED_TRACE(row.Properties);
    VelocityColumns found;
    std::string problem;
    ASSERT_EQ(ParseProperties(row.Properties, found, problem), row.Ok) << problem;
    if (!row.Ok) {
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(found.Columns, row.Columns);
    EXPECT_EQ(found.First, row.First);
    EXPECT_EQ(found.Count, row.Count);
  }
}

}  // namespace
