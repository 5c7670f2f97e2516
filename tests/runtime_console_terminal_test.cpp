// The console on a real terminal (a pseudo-terminal of 25x80 rows and
// columns): the screen face's redraws, the line editing and its echo, the
// dumb terminal's plain lines, a presenter's hand-over and the resizes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/console.h"
#include "runtime/runerror.h"
#include "tests/runtime_console_fixture.h"

namespace {

using consoletest::Progress;

// What a full-screen presenter writes straight to the terminal.
void Emit(const char* text) {
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) std::exit(3);
}

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs child in a process of its own on a 25x80 terminal and types typed once
// prompt has shown; returns all the terminal received and the exit code.
// The type of terminal the children's pty claims to be (their TERM).
const char* TerminalType = "xterm";

// Starts child in a process of its own on a 25x80 terminal; master is the
// terminal's other end.
pid_t StartOnTerminal(void (*child)(), int& master) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  std::fflush(stdout);
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", TerminalType, 1);
    InitConsole();
    child();
    EndProgram();
  }
  return pid;
}

std::string OnTerminal(const std::string& prompt, const std::string& typed, void (*child)(), int& exitCode) {
  int master = -1;
  pid_t pid = StartOnTerminal(child, master);
  std::string received;
  bool typing = !typed.empty();
  double deadline = Seconds() + 30;
  for (;;) {
    if (typing && received.find(prompt) != std::string::npos) {
      typing = false;
      if (write(master, typed.data(), typed.size()) < 0) break;
    }
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) == 0) {
      if (Seconds() > deadline) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the console did not end: " << ::testing::PrintToString(received);
        break;
      }
      continue;
    }
    char chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // the terminal's other end is closed
    received.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return received;
}

// Without the carriage returns, which the terminal doubles before line feeds.
std::string WithoutReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ConsoleTerminal, RedrawsAreThrottledAndTheFinalStateShows) {
  int exitCode = -1;
  double start = Seconds();
  std::string received = OnTerminal("", "", [] {
    TextMode3();
    Write("Analyzing");
    WriteLn();
    for (int i = 0; i <= 300000; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", i);
      Progress(text);
    }
  }, exitCode);
  double seconds = Seconds() - start;
  EXPECT_EQ(exitCode, 0);
  // Each redraw hides the cursor while it draws.
  std::size_t redraws = Occurrences(received, "\x1b[?25l");
  EXPECT_LE(static_cast<double>(redraws), seconds * 31 + 4) << received.size() << " bytes in " << seconds << " s";
  EXPECT_GE(redraws, 2u);
  std::size_t clear = received.find("\x1b[2J\x1b[H");
  std::size_t last = received.rfind("%300000");
  ASSERT_NE(clear, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(clear, last);
  // Then the terminal is put back: colours, cursor visible, below the text.
  EXPECT_NE(received.find("\x1b[0m", last), std::string::npos);
  EXPECT_NE(received.find("\x1b[?25h", last), std::string::npos);
}

ShortString TypedLine;
void ReadTypedLine() {
  Write("Name:");
  TypedLine = ReadLine();
  Write("[");
  Write(TypedLine.View());
  Write("]");
}

TEST(ConsoleTerminal, LineInputEchoesAndEdits) {
  int exitCode = -1;
  // Backspace, an arrow key (swallowed), Enter.
  std::string received = OnTerminal("Name:", " ab\x7f\x1b[Dc \r", ReadTypedLine, exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(WithoutReturns(received).find("Name: ab\b \bc \n[ ac ]"), std::string::npos) << ::testing::PrintToString(received);
  EXPECT_EQ(received.find("\x1b[2J"), std::string::npos);  // the prompt stays where the terminal has it
}

// A terminal that takes no control sequences (an editor's shell buffer says
// TERM=dumb; no TERM at all is as little): plain lines, the terminal's own
// line editing, and not one escape sequence.
TEST(ConsoleTerminal, ADumbTerminalGetsPlainLines) {
  for (const char* type : {"dumb", ""}) {
    TerminalType = type;
    int exitCode = -1;
    std::string received = OnTerminal("Name:", " ab\x7f\x7fxy\r", [] {
      ReadTypedLine();
      TextMode3();
      Write("Analyzing");
      WriteLn();
      Progress("0.00");
      Progress("100.00");
    }, exitCode);
    TerminalType = "xterm";
    EXPECT_EQ(exitCode, 0) << type;
    EXPECT_EQ(received.find('\x1b'), std::string::npos) << type << ": " << ::testing::PrintToString(received);
    // The terminal's own erase took the two characters back.
    EXPECT_NE(WithoutReturns(received).find("[ xy]\nAnalyzing\n%0.00\n%100.00\n"), std::string::npos)
        << type << ": " << ::testing::PrintToString(received);
  }
}

TEST(ConsoleTerminal, LineInputTakesAt126Characters) {
  int exitCode = -1;
  std::string received = OnTerminal("Name:", std::string(130, 'w') + "\r", ReadTypedLine, exitCode);
  EXPECT_EQ(exitCode, 0);
  std::string shown(128, 'w');
  shown.front() = '[';
  shown.back() = ']';
  EXPECT_NE(received.find(shown), std::string::npos);
  EXPECT_EQ(received.find(std::string(127, 'w')), std::string::npos);
}

TEST(ConsoleTerminal, EndOfInputOnAnEmptyLineGivesAnEmptyLine) {
  int exitCode = -1;
  std::string received = OnTerminal("Name:", "\x04", ReadTypedLine, exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(WithoutReturns(received).find("Name:\n[]"), std::string::npos) << ::testing::PrintToString(received);
}

TEST(ConsoleTerminal, ResumeRedrawsTheScreenAPresenterTook) {
  int exitCode = -1;
  std::string received = OnTerminal("", "", [] {
    TextMode3();
    GotoXY(3, 2);
    Write("kept");
    SuspendConsole();
    Emit("PRESENTER");
    ResumeConsole();
  }, exitCode);
  EXPECT_EQ(exitCode, 0);
  std::size_t presenter = received.find("PRESENTER");
  ASSERT_NE(presenter, std::string::npos);
  EXPECT_LT(received.find("kept"), presenter);  // shown before the terminal is handed over
  std::size_t clear = received.find("\x1b[2J", presenter);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_NE(received.find("\x1b[2;1H\x1b[K  kept", clear), std::string::npos) << ::testing::PrintToString(received);
}

// The key wait on a terminal whose resizes land on another thread: the main
// thread blocks SIGWINCH, a helper thread takes it, and the main thread must
// still redraw the screen for every one of them.
void WaitKeyWithResizesOnAnotherThread() {
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &resize, nullptr);
  std::thread([resize] {
    pthread_sigmask(SIG_UNBLOCK, &resize, nullptr);
    for (;;) pause();
  }).detach();
  TextMode3();
  Write("waiting");
  WaitKey();
}

TEST(ConsoleTerminal, EveryResizeRedrawsAtTheKeyWaitWhateverThreadTakesIt) {
  int master = -1;
  pid_t pid = StartOnTerminal(WaitKeyWithResizesOnAnotherThread, master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  // Each redraw for a new size clears the screen; TextMode3 cleared it once.
  std::string received;
  const double deadline = Seconds() + 60;
  // Until the screen was cleared clears times and, when asked, text came
  // after the last clear: the two may come in separate reads.
  auto receiveUntil = [&](std::size_t clears, const char* text = nullptr) {
    const auto done = [&] {
      return Occurrences(received, "\x1b[2J") >= clears &&
             (text == nullptr || (received.rfind(text) != std::string::npos &&
                                  received.rfind(text) > received.rfind("\x1b[2J")));
    };
    while (!done()) {
      pollfd ready{master, POLLIN, 0};
      if (Seconds() > deadline) return false;
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) return false;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  };
  constexpr int Resizes = 300;
  bool redrawn = receiveUntil(1, "waiting");
  for (int i = 1; redrawn && i <= Resizes; ++i) {
    // The size alternates, so that each ioctl is a change and signals.
    size.ws_row = static_cast<unsigned short>(i % 2 == 0 ? 25 : 24);
    ioctl(master, TIOCSWINSZ, &size);
    redrawn = receiveUntil(static_cast<std::size_t>(i) + 1, "waiting");
    if (!redrawn) ADD_FAILURE() << "resize " << i << " was not redrawn";
  }
  // Once the wait is idle again, a key ends it.
  if (write(master, "k", 1) != 1) ADD_FAILURE() << "cannot type";
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (Seconds() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the key wait did not end";
      break;
    }
    pollfd ready{master, POLLIN, 0};
    char chunk[4096];
    if (poll(&ready, 1, 100) > 0 && read(master, chunk, sizeof chunk) <= 0) {
      waitpid(pid, &status, 0);
      break;
    }
  }
  close(master);
  EXPECT_TRUE(redrawn);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The last redraw shows the model on the last size.
  EXPECT_NE(received.rfind("waiting"), std::string::npos);
  EXPECT_GT(received.rfind("waiting"), received.rfind("\x1b[2J"));
}

}  // namespace
