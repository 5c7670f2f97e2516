// Ctrl-Z and the suspend hooks, in a child process of a group of its own (a
// group the kernel would not stop when orphaned): what the hooks log before
// the stop, and after the continue.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <time.h>

#include "runtime/runerror.h"

namespace {

int LogFd = -1;
// A hook run on any other thread than the main one logs '!'.
void Log(char c) {
  const char logged = gettid() == getpid() ? c : '!';
  (void)write(LogFd, &logged, 1);
}
void SuspendOlder() { Log('o'); }
void ResumeOlder() { Log('O'); }
void SuspendNewer() { Log('n'); }
void ResumeNewer() { Log('N'); }

enum class Arrival { AtTheMainThread, AtAWorkerThread, ContinueAlone };

[[noreturn]] void Child(Arrival arrival) {
  setpgid(0, 0);
  InitRunTime();
  AddSuspendHooks(SuspendOlder, ResumeOlder);
  AddSuspendHooks(SuspendNewer, ResumeNewer);
  switch (arrival) {
    case Arrival::AtTheMainThread:
      kill(getpid(), SIGTSTP);
      break;
    case Arrival::AtAWorkerThread:
      // Directed at the worker itself, as the kernel may pick any thread that
      // does not block the signal.
      std::thread([] { tgkill(getpid(), gettid(), SIGTSTP); }).join();
      break;
    case Arrival::ContinueAlone:
      kill(getpid(), SIGCONT);
      break;
  }
  Log('.');
  _exit(0);
}

std::string ReadLog(int fd) {
  std::string log;
  pollfd ready{fd, POLLIN, 0};
  char c;
  while (poll(&ready, 1, 200) > 0 && read(fd, &c, 1) == 1) log += c;
  return log;
}

TEST(SuspendHooks, GiveBackNewestFirstStopThenTakeAgainOldestFirstOnce) {
  const struct {
    Arrival How;
    bool Stops;
    const char* BeforeContinue;
    const char* AfterContinue;
  } rows[] = {
      {Arrival::AtTheMainThread, true, "no", "ON."},
      {Arrival::AtAWorkerThread, true, "no", "ON."},
      {Arrival::ContinueAlone, false, "", "ON."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.How));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      LogFd = fds[1];
      Child(row.How);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_EQ(WIFSTOPPED(status), row.Stops);
    std::string before;
    if (WIFSTOPPED(status)) {
      before = ReadLog(fds[0]);
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_EQ(before, row.BeforeContinue);
    EXPECT_EQ(ReadLog(fds[0]), row.AfterContinue);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fds[0]);
  }
}

// waitpid for a stop or the end, under a deadline of 30 s.
bool WaitForChild(pid_t child, int& status) {
  const timespec step{0, 1'000'000};
  for (int waited = 0; waited < 30'000; ++waited) {
    const pid_t got = waitpid(child, &status, WUNTRACED | WNOHANG);
    if (got == child) return true;
    if (got < 0) return false;
    nanosleep(&step, nullptr);
  }
  return false;
}

// Ctrl-Z and fg again and again, with another thread alive that may take the
// SIGCONT: each continue takes the terminal again once, on the main thread.
// The parent sends the continue only once the child has stopped, and every
// wait has a deadline, so a lost wake-up fails rather than hangs.
TEST(SuspendHooks, ResumeOncePerContinueWithAnotherThreadAlive) {
  constexpr int Cycles = 200;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    LogFd = fds[1];
    setpgid(0, 0);
    InitRunTime();
    AddSuspendHooks(SuspendOlder, ResumeOlder);
    std::thread([] {
      const timespec step{0, 1'000'000};
      for (;;) nanosleep(&step, nullptr);
    }).detach();
    for (int i = 0; i < Cycles; ++i) {
      // At the main thread, so that the stop is over when raise returns.
      raise(SIGTSTP);
      Log('.');
    }
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  for (int i = 0; i < Cycles; ++i) {
    ASSERT_TRUE(WaitForChild(child, status)) << "the child did not stop in cycle " << i;
    ASSERT_TRUE(WIFSTOPPED(status)) << "cycle " << i << ", log " << ReadLog(fds[0]);
    kill(child, SIGCONT);
  }
  const bool ended = WaitForChild(child, status);
  if (!ended) kill(child, SIGKILL);
  ASSERT_TRUE(ended) << "the child did not end";
  const std::string log = ReadLog(fds[0]);
  close(fds[0]);
  std::string expected;
  for (int i = 0; i < Cycles; ++i) expected += "oO.";
  EXPECT_EQ(log, expected);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
