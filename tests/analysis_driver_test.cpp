#include "analysis/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/runerror.h"

namespace {

// The console's text screen model, row by row, trailing blanks dropped.
std::string Row(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += ScreenChar(column, row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class ShowProgressTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitRunTime();
    InitFloatingPoint();
  }
  void SetUp() override {
    // The console on a pipe into nowhere: only its screen model is looked at.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    std::FILE* sink = std::fopen("/dev/null", "w");
    dup2(fileno(sink), STDOUT_FILENO);
    std::fclose(sink);
    InitConsole();
    TextMode3();
  }
  void TearDown() override {
    Flush();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  int saved_ = -1;
};

TEST_F(ShowProgressTest, EachDisplayOverwritesThePreviousInPlace) {
  GotoXY(1, 2);
  ShowProgress(0, 1200);
  ShowProgress(500, 1200);
  ShowProgress(1000, 1200);
  EXPECT_EQ(Row(2), "%83.33");
  EXPECT_EQ(Row(3), "");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  ShowProgress(1200, 1200);
  EXPECT_EQ(Row(2), "%100.00");
}

TEST_F(ShowProgressTest, DisplaysStandOnSuccessiveRowsFromTheLastRow) {
  // Each display's line end scrolls the screen up, and the cursor goes back
  // to the last row, now blank.
  GotoXY(1, 25);
  ShowProgress(0, 3);
  ShowProgress(1, 3);
  ShowProgress(2, 3);
  EXPECT_EQ(Row(22), "%0.00");
  EXPECT_EQ(Row(23), "%33.33");
  EXPECT_EQ(Row(24), "%66.67");
  EXPECT_EQ(Row(25), "");
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ShowProgressTest, DisplayStartsAtTheCursorColumn) {
  GotoXY(10, 4);
  ShowProgress(1, 8);
  EXPECT_EQ(Row(4), "         %12.50");
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 4);
}

}  // namespace
