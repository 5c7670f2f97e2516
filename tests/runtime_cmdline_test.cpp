/*
 * Checks how the program's arguments are sorted into parameters and options. Start builds an argv
 * from a list of strings and hands it to InitCommandLine, after which the tests query the result.
 * Parameters are numbered from 1, with 0 for the program's path, while options are numbered from
 * 0; a number out of range gives an empty text.
 */
#include "runtime/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> args;  // after the program's path
  std::vector<std::string> params;
  std::vector<std::string> options;
};

// argv points into the strings of args, so args must stay alive and unchanged while argv is in
// use. The closing null is not counted: two arguments make four entries and an argc of 3.
void Start(std::vector<std::string>& args, std::vector<char*>& argv) {
  static char program[] = "/usr/bin/velhist";
  argv.assign(1, program);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  InitCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(CommandLine, SplitsParametersAtBlanksAndTakesOptionsWhole) {
  // An argument is an option only if its very first characters are two dashes. With a blank or a
  // word before them, the dashes are part of a parameter. Control characters such as 0x01 separate
  // words too, but bytes above 0x7F do not.
  const Case cases[] = {
      {{}, {}, {}},
      {{"VGAHI"}, {"VGAHI"}, {}},
      {{"XYZ VGAHI"}, {"XYZ", "VGAHI"}, {}},
      {{"  a\tb\n", "", " c "}, {"a", "b", "c"}, {}},
      {{"one\x01two\x1fthree"}, {"one", "two", "three"}, {}},
      {{"--png=out.png", "EGAHI"}, {"EGAHI"}, {"png=out.png"}},
      {{"CGAC0 --window EGA64HI"}, {"CGAC0", "--window", "EGA64HI"}, {}},
      {{"-x", "--", "--a b"}, {"-x"}, {"", "a b"}},
      {{"--png=my plot.png", "VGAHI"}, {"VGAHI"}, {"png=my plot.png"}},
      {{"--csv=\ta\n", " --x"}, {"--x"}, {"csv=\ta\n"}},
      {{"\xc3\xa9t\xc3\xa9"}, {"\xc3\xa9t\xc3\xa9"}, {}},
  };
  for (Case c : cases) {
    std::vector<char*> argv;
    std::vector<std::string> args = c.args;
    Start(args, argv);
    std::string shown = ::testing::PrintToString(c.args);
    ASSERT_EQ(ParamCount(), static_cast<int>(c.params.size())) << shown;
    for (std::size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(ParamStr(static_cast<int>(i) + 1).View(), c.params[i]) << shown;
    ASSERT_EQ(OptionCount(), static_cast<int>(c.options.size())) << shown;
    for (std::size_t i = 0; i < c.options.size(); ++i) EXPECT_EQ(OptionText(static_cast<int>(i)), c.options[i]) << shown;
  }
}

TEST(CommandLine, LastParameterAndOutOfRange) {
  std::vector<std::string> args = {"first second", "--opt", "last"};
  std::vector<char*> argv;
  Start(args, argv);
  EXPECT_EQ(ParamStr(ParamCount()).View(), "last");
  EXPECT_EQ(ParamStr(0).View(), "/usr/bin/velhist");
  EXPECT_EQ(ParamStr(4).View(), "");
  EXPECT_EQ(ParamStr(-1).View(), "");
  EXPECT_EQ(OptionText(1), "");
}

TEST(CommandLine, OptionsTakenInAnyOrder) {
  std::vector<std::string> args = {"--a", "p", "--b", "--c", "q r"};
  std::vector<char*> argv;
  Start(args, argv);
  ASSERT_EQ(OptionCount(), 3);
  // Reads jump back and forth, repeat and go out of range in between, so a lookup that depended on
  // the previous one would show.
  EXPECT_EQ(OptionText(2), "c");
  EXPECT_EQ(OptionText(0), "a");
  EXPECT_EQ(OptionText(1), "b");
  EXPECT_EQ(OptionText(1), "b");
  EXPECT_EQ(OptionText(3), "");
  EXPECT_EQ(OptionText(-1), "");
  EXPECT_EQ(OptionText(2), "c");
  EXPECT_EQ(ParamStr(3).View(), "r");
}

TEST(CommandLine, LongWordKeepsItsFirst255Characters) {
  // The 45 characters past the limit are dropped and do not become a second parameter.
  std::vector<std::string> args = {std::string(300, 'k') + " x"};
  std::vector<char*> argv;
  Start(args, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1).View(), std::string(255, 'k'));
  EXPECT_EQ(ParamStr(2).View(), "x");
}

}  // namespace
