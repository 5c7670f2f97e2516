/*
 * Checks the text-column and mouse probes against fake interrupt handlers. Each fake is installed
 * in the vector table, counts its calls, keeps the AX it was given and answers from a variable the
 * test sets. The fixture starts with a video service and no mouse, and clears both vectors
 * afterwards.
 */
#include "probes/probe.h"

#include <gtest/gtest.h>

#include "probes/mousestate.h"
#include "runtime/interrupts.h"

namespace {
std::uint16_t Columns = 80;
int VideoCalls = 0;
std::uint16_t VideoAxIn = 0;

// Answers function 0Fh like the video service: AH columns, AL the mode.
void FakeVideo(Registers& r) {
  ++VideoCalls;
  VideoAxIn = r.AX;
  // 80 columns is 0x50, so AX becomes 0x5003. Column counts above 255 would not fit in AH.
  r.AX = static_cast<std::uint16_t>(Columns << 8 | 0x03);
}

std::uint16_t MouseAnswer = 0xFFFF;
int MouseCalls = 0;
// Starts as a value no test expects, so that the 0 checked later must come from a call.
std::uint16_t MouseAxIn = 0xBEEF;
void FakeMouse(Registers& r) {
  ++MouseCalls;
  MouseAxIn = r.AX;
  r.AX = MouseAnswer;
}

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    SetIntVec(0x10, FakeVideo);
    SetIntVec(0x33, nullptr);
    VideoCalls = MouseCalls = 0;
  }
  void TearDown() override {
    SetIntVec(0x10, nullptr);
    SetIntVec(0x33, nullptr);
  }
};

TEST_F(Probes, NarrowTextModeFollowsTheConsoleColumns) {
  struct Row {
    std::uint16_t columns;
    bool narrow;
  };
  // The limit lies between 40 and 41. Wide and narrow rows alternate, so the flag must also be
  // cleared again, not just set.
  for (const Row row : {Row{80, false}, Row{40, true}, Row{41, false}, Row{20, true}, Row{132, false}}) {
    Columns = row.columns;
    ProbeTextColumns();
    EXPECT_EQ(NarrowTextMode(), row.narrow) << row.columns << " columns";
  }
  EXPECT_EQ(VideoAxIn >> 8, 0x0F) << "function 0Fh goes in AH";
}

TEST_F(Probes, NullMouseVectorMeansNoMouseAndIsNotCalled) {
  Columns = 40;
  InitMouseState();
  EXPECT_FALSE(MousePresent());
  EXPECT_EQ(MouseCalls, 0);
  EXPECT_EQ(VideoCalls, 1) << "the mouse probe also probes the text columns";
  EXPECT_TRUE(NarrowTextMode());
}

TEST_F(Probes, MouseDriverAnsweringFFFFIsPresent) {
  SetIntVec(0x33, FakeMouse);
  MouseAnswer = 0xFFFF;
  InitMouseState();
  EXPECT_TRUE(MousePresent());
  EXPECT_EQ(MouseCalls, 1);
  EXPECT_EQ(MouseAxIn, 0) << "function 0 in AX";
}

TEST_F(Probes, MouseHandlerLeavingZeroMeansNoMouse) {
  SetIntVec(0x33, FakeMouse);
  MouseAnswer = 0;
  EXPECT_FALSE(DetectMouse());
  EXPECT_EQ(MouseCalls, 1);
}

TEST_F(Probes, NoVideoServiceLeavesTheFlagAlone) {
  // Gives the flag a known value first, since it outlives the single test.
  Columns = 80;
  ProbeTextColumns();
  ASSERT_FALSE(NarrowTextMode());
  SetIntVec(0x10, nullptr);
  ProbeTextColumns();
  EXPECT_FALSE(NarrowTextMode());
}
}  // namespace
