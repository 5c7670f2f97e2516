/*
 * Runs the console with standard input and output redirected to files and checks both of its
 * sides: the plain text a pipe receives, and the 25x80 screen model with its cursor. RunConsole
 * swaps the descriptors, initialises the console, runs a test's actions, flushes, restores the
 * descriptors and returns the bytes written. Screen and cursor are therefore read inside the
 * actions and compared outside. The tests of fatal input and output errors run in child processes,
 * because those errors end the program.
 */
#include "runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/interrupts.h"
#include "runtime/runerror.h"
#include "tests/runtime_console_fixture.h"

namespace {

using consoletest::Progress;

std::string TempPath(const char* stem) {
  // The process number keeps test processes running at the same time from sharing a file.
  return std::string(::testing::TempDir()) + "/" + stem + "." + std::to_string(getpid());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves only this helper; the caller goes on with the failure recorded.
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// Runs the console with standard input read from a file holding input and
// standard output going to a file; returns what was written.
std::string RunConsole(const std::string& input, const std::function<void()>& actions) {
  std::string inPath = TempPath("console-in");
  std::string outPath = TempPath("console-out");
  WriteFile(inPath, input);
  // Text the test program has buffered so far must go out now, or it would land in the redirected
  // file.
  std::fflush(stdout);
  int savedIn = dup(STDIN_FILENO);
  int savedOut = dup(STDOUT_FILENO);
  int in = open(inPath.c_str(), O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  close(in);
  close(out);
  // Comes after the redirection so that the console starts on the files. It also homes the cursor,
  // so each run begins at column 1, row 1.
  InitConsole();
  actions();
  // Must come before the descriptors are restored, or pending text would miss the file.
  Flush();
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  std::string written = ReadFile(outPath);
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  return written;
}


// Columns and rows count from 1. Trailing blanks are cut, so an untouched row gives an empty
// string, and blanks written at a row's end cannot be seen here.
std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += ScreenChar(column, row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(ConsolePipe, PipedRunReadsAsPlainLines) {
  ShortString name;
  // On a screen each Progress overwrites the one before; in a pipe each becomes a line of its own.
  // The WriteLn after the last display and the closing TextMode3 both meet an empty line, so
  // neither adds a blank one.
  std::string written = RunConsole("samples/x.vel\n", [&] {
    Write("Please input a file name:");
    Flush();
    name = ReadLine();
    TextMode3();
    Write("Analyzing");
    WriteLn();
    Progress("0.00");
    Progress("100.00");
    WriteLn();
    Write("Vrms=");
    Write(" 2.50000000000000E+0000");
    WriteLn();
    Write("Fitting");
    WriteLn();
    Progress("0.00");
    Progress("100.00");
    TextMode3();
  });
  EXPECT_EQ(name.View(), "samples/x.vel");
  EXPECT_EQ(written,
            "Please input a file name:\n"
            "Analyzing\n"
            "%0.00\n"
            "%100.00\n"
            "Vrms= 2.50000000000000E+0000\n"
            "Fitting\n"
            "%0.00\n"
            "%100.00\n");
  EXPECT_FALSE(ConsoleIsTerminal());
}

TEST(ConsolePipe, GotoStartsAFreshLine) {
  struct Case {
    const char* what;
    std::function<void()> actions;
    const char* expected;
  };
  // A goto writes nothing by itself: it leaves a line break pending until text follows, and the
  // break is dropped if the line is still empty. "ab", goto, "c" gives "ab\nc", and a second goto
  // adds no second break. A WriteLn after a goto merges with the pending break, while WriteLn
  // without a goto always ends a line.
  const Case cases[] = {
      {"text after goto", [] { Write("ab"); GotoXY(1, 1); Write("c"); }, "ab\nc"},
      {"line end after goto on a used line", [] { Write("ab"); GotoXY(1, 1); WriteLn(); }, "ab\n"},
      {"line end after goto on an empty line", [] { Write("ab"); WriteLn(); GotoXY(1, 1); WriteLn(); }, "ab\n"},
      {"two gotos", [] { Write("ab"); GotoXY(5, 1); GotoXY(1, 1); Write("c"); }, "ab\nc"},
      {"empty text keeps the goto pending", [] { Write("ab"); GotoXY(1, 1); Write(""); Write("c"); }, "ab\nc"},
      {"line end without goto", [] { WriteLn(); WriteLn(); }, "\n\n"},
      {"text mode on a used line", [] { Write("ab"); TextMode3(); Write("c"); }, "ab\nc"},
      {"text mode on an empty line", [] { Write("ab"); WriteLn(); TextMode3(); Write("c"); }, "ab\nc"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunConsole("", c.actions), c.expected) << c.what;
}

TEST(ConsoleModel, CursorFollowsWritesAndLineEnds) {
  struct Case {
    const char* what;
    std::function<void()> actions;
    int column, row;
  };
  // Writing in column 80 wraps at once, so 80 characters leave the cursor at column 1 of row 2. A
  // goto with one coordinate out of range is ignored as a whole: GotoXY(0, 4) does not move to row
  // 4 either.
  const Case cases[] = {
      {"start", [] {}, 1, 1},
      {"three characters", [] { Write("abc"); }, 4, 1},
      {"line end", [] { Write("abc"); WriteLn(); }, 1, 2},
      {"79 characters", [] { Write(std::string(79, 'x')); }, 80, 1},
      {"80 characters wrap", [] { Write(std::string(80, 'x')); }, 1, 2},
      {"goto", [] { GotoXY(10, 5); }, 10, 5},
      {"goto and write", [] { GotoXY(10, 5); Write("x"); }, 11, 5},
      {"goto column 0 ignored", [] { GotoXY(3, 2); GotoXY(0, 4); }, 3, 2},
      {"goto column 81 ignored", [] { GotoXY(3, 2); GotoXY(81, 4); }, 3, 2},
      {"goto row 26 ignored", [] { GotoXY(3, 2); GotoXY(1, 26); }, 3, 2},
      {"line end on the last row stays there", [] { GotoXY(7, 25); WriteLn(); }, 1, 25},
      {"wrap on the last row stays there", [] { GotoXY(80, 25); Write("x"); }, 1, 25},
      {"text mode homes", [] { GotoXY(7, 9); Write("x"); TextMode3(); }, 1, 1},
      {"line read ends the line", [] { Write("name:"); ReadLine(); }, 1, 2},
  };
  for (const Case& c : cases) {
    int column = 0, row = 0;
    RunConsole("typed\n", [&] {
      c.actions();
      column = WhereX();
      row = WhereY();
    });
    EXPECT_EQ(column, c.column) << c.what;
    EXPECT_EQ(row, c.row) << c.what;
  }
}

TEST(ConsoleModel, LineEndOnLastRowScrollsTheScreen) {
  // Sized 26 so that the index is the row number; entry 0 stays unused.
  std::string rows[26];
  RunConsole("", [&] {
    Write("top");
    GotoXY(1, 2);
    Write("second");
    GotoXY(1, 25);
    Write("bottom");
    // Row 25 is the last, so everything moves up by one: "top" is lost, "second" goes from row 2
    // to row 1 and "bottom" from 25 to 24.
    WriteLn();
    for (int row = 1; row <= 25; ++row) rows[row] = RowText(row);
  });
  EXPECT_EQ(rows[1], "second");
  EXPECT_EQ(rows[24], "bottom");
  EXPECT_EQ(rows[25], "");
}

TEST(ConsoleModel, ProgressOnLastRowGoesDownOneRowPerDisplay) {
  std::string rows[26];
  int column = 0, row = 0;
  RunConsole("", [&] {
    GotoXY(1, 25);
    // Progress remembers row 25, but its line end scrolls the text up to row 24, so going back to
    // row 25 finds an empty row. After three displays the first has been pushed up to row 22.
    Progress("0.00");
    Progress("41.67");
    Progress("83.33");
    column = WhereX();
    row = WhereY();
    for (int r = 1; r <= 25; ++r) rows[r] = RowText(r);
  });
  EXPECT_EQ(rows[22], "%0.00");
  EXPECT_EQ(rows[23], "%41.67");
  EXPECT_EQ(rows[24], "%83.33");
  EXPECT_EQ(rows[25], "");
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 25);
}

TEST(ConsoleModel, ProgressInPlaceOverwritesTheOlderDisplay) {
  std::string second, third;
  int row = 0;
  RunConsole("", [&] {
    Write("Analyzing");
    WriteLn();
    // The three texts are 5, 6 and 7 characters long, so each covers the one before completely.
    Progress("0.00");
    Progress("41.67");
    Progress("100.00");
    WriteLn();
    Write("Vrms=");
    second = RowText(2);
    third = RowText(3);
    row = WhereY();
  });
  EXPECT_EQ(second, "%100.00");
  EXPECT_EQ(third, "Vrms=");
  EXPECT_EQ(row, 3);
}

// A run of displays at once where the console can show it so, and nothing
// where it cannot; either way the caller's displays one by one give the
// same bytes and screen.
TEST(ConsoleModel, RunOfDisplaysInPlaceIsTakenWhereItCanBeShownAtOnce) {
  // handed means the console is suspended during the displays; taken is the answer expected from
  // WriteInPlace. The longest text, "%16.67", has 6 characters: from column 74 it ends in column
  // 79, but from column 75 it would fill column 80 and wrap.
  struct Case {
    const char* what;
    int column, row;
    bool handed;
    bool taken;
  } cases[] = {
      {"the dialogue's row", 1, 2, false, true},
      {"ends in column 79", 74, 2, false, true},
      {"reaches column 80", 75, 2, false, false},
      {"the last row", 1, 25, false, true},
      {"a presenter holds the terminal", 1, 2, true, false},
  };
  const std::string lines = "%0.00\n%8.33\n%16.67\n";
  for (const Case& c : cases) {
    std::string rows[2][26];
    bool taken = false;
    const auto show = [&](bool atOnce) {
      return RunConsole("", [&] {
        // Fills every row first, so that a scroll or a wrongly cleared row shows in the
        // comparison.
        for (int row = 1; row <= 25; ++row) {
          GotoXY(1, row);
          Write("row " + std::to_string(row) + " of the screen before the displays");
        }
        GotoXY(c.column, c.row);
        if (c.handed) SuspendConsole();
        // WriteInPlace is called only when atOnce is set. If it declines, the displays are written
        // one by one, as a caller has to do.
        if (!atOnce || !(taken = WriteInPlace(lines, 3))) {
          for (const char* text : {"0.00", "8.33", "16.67"}) Progress(text);
        }
        if (c.handed) ResumeConsole();
        // Marks where the cursor was left, so a difference in position shows in the rows as well.
        Write("|");
        for (int row = 1; row <= 25; ++row) rows[atOnce][row] = RowText(row);
      });
    };
    const std::string oneByOne = show(false);
    // This call sets taken, which the next check reads; the run before it leaves taken false.
    EXPECT_EQ(show(true), oneByOne) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(rows[1][row], rows[0][row]) << c.what << ", row " << row;
  }
}

TEST(ConsoleReadLine, KeepsTheLineAsTyped) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A carriage return is dropped only directly before the line feed; elsewhere it is kept. Input
  // that ends without a line feed still gives the text read so far, and no input at all gives an
  // empty line.
  const Case cases[] = {
      {"  name with blanks  \n", "  name with blanks  "},
      {std::string(300, 'a') + "\n", std::string(255, 'a')},
      {"", ""},
      {"no line end", "no line end"},
      {"dos line\r\n", "dos line"},
      {"inner\rreturn\n", "inner\rreturn"},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    ShortString line;
    RunConsole(c.input, [&] { line = ReadLine(); });
    EXPECT_EQ(line.View(), c.expected) << "input of " << c.input.size() << " bytes";
  }
}

TEST(ConsoleReadLine, ReadsOneLineAtATime) {
  ShortString first, second, third;
  // The 45 characters beyond the first 255 are discarded with their line. If they stayed in the
  // input, the second read would return them instead of "second".
  RunConsole(std::string(300, 'b') + "\nsecond\n", [&] {
    first = ReadLine();
    second = ReadLine();
    third = ReadLine();
  });
  EXPECT_EQ(first.Size(), 255u);
  EXPECT_EQ(second.View(), "second");
  EXPECT_EQ(third.View(), "");
}

TEST(ConsoleKey, WaitKeySwallowsTheWholeKey) {
  // One key can be several bytes: an escape sequence of up to six here, or a UTF-8 character of
  // two or three. Any byte left unread would appear in front of "rest".
  const char* keys[] = {"q", "\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5C", "\xc3\xa9", "\xe2\x82\xac", "\x1bx"};
  for (const char* key : keys) {
    ShortString rest;
    RunConsole(std::string(key) + "rest\n", [&] {
      WaitKey();
      rest = ReadLine();
    });
    EXPECT_EQ(rest.View(), "rest") << "key " << ::testing::PrintToString(std::string(key));
  }
}

TEST(ConsoleKey, WaitKeyReturnsAtEndOfInput) {
  std::string written = RunConsole("", [] {
    WaitKey();
    Write("done");
  });
  EXPECT_EQ(written, "done");
}

int HookCalls;
void CountingHook() { ++HookCalls; }

TEST(ConsoleKey, WaitKeyCallsTheHookInsteadOfReading) {
  HookCalls = 0;
  ShortString rest;
  RunConsole("xrest\n", [&] {
    SetKeyWaitHook(CountingHook);
    WaitKey();
    // Puts normal reading back. The "x" still in front of the line proves that the wait took no
    // input while the hook was set.
    SetKeyWaitHook(nullptr);
    rest = ReadLine();
  });
  EXPECT_EQ(HookCalls, 1);
  EXPECT_EQ(rest.View(), "xrest");
}

TEST(ConsoleKey, PollSwallowsAKeyOrNoticesEndOfInput) {
  bool first = false, second = false;
  ShortString rest;
  RunConsole("\x1b[Brest\n", [&] {
    first = PollConsoleKey(0);
    rest = ReadLine();
    second = PollConsoleKey(0);
  });
  // True means a key was taken or the input has ended; the result alone does not tell which.
  EXPECT_TRUE(first);
  EXPECT_EQ(rest.View(), "rest");
  EXPECT_TRUE(second);  // end of input
}

TEST(ConsoleVideoService, ReportsModeAndColumns) {
  Registers atStart{}, afterTextMode{};
  RunConsole("", [&] {
    // The console installs this handler itself. The check stops the actions before Intr would go
    // through a null vector.
    ASSERT_NE(GetIntVec(0x10), nullptr);
    atStart.AX = 0x0f00;
    Intr(0x10, atStart);
    TextMode3();
    afterTextMode.AX = 0x0f00;
    Intr(0x10, afterTextMode);
  });
  // The high byte 0x50 is 80 columns and the low byte is mode 3, the same before and after
  // TextMode3.
  EXPECT_EQ(atStart.AX, 0x5003);
  EXPECT_EQ(afterTextMode.AX, 0x5003);
  EXPECT_EQ(GetIntVec(0x33), nullptr);
}

// Runs only in a death test's child process, so replacing standard output does not affect the
// parent. The exit code 0 is reached only if no write failed, and then the test fails.
void WriteTo(int fd) {
  dup2(fd, STDOUT_FILENO);
  InitConsole();
  Write("Analyzing");
  WriteLn();
  Flush();
  std::exit(0);
}

TEST(ConsoleDeathTest, OutputFailureStopsWith101) {
  // The three outputs fail in different ways: a device that is full, a pipe nobody reads and a
  // closed descriptor. The pipe case also requires that the broken-pipe signal does not kill the
  // process, since ExitedWithCode accepts only a normal exit.
  EXPECT_EXIT(WriteTo(open("/dev/full", O_WRONLY)), ::testing::ExitedWithCode(101), "^Runtime error 101 at ");
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0) std::exit(2);
        close(ends[0]);
        WriteTo(ends[1]);
      },
      ::testing::ExitedWithCode(101), "^Runtime error 101 at ");
  EXPECT_EXIT(
      {
        close(STDOUT_FILENO);
        InitConsole();
        Write("x");
        Flush();
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "^Runtime error 101 at ");
}

TEST(ConsoleDeathTest, InputFailureStopsWith100) {
  // A read error is fatal, unlike the end of input, which just gives an empty line.
  EXPECT_EXIT(
      {
        dup2(open("/", O_RDONLY | O_DIRECTORY), STDIN_FILENO);  // reading a folder fails
        InitConsole();
        ReadLine();
        std::exit(0);
      },
      ::testing::ExitedWithCode(100), "^Runtime error 100 at ");
}

}  // namespace
