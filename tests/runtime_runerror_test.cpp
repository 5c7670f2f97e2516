#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "runtime/extended.h"
#include "runtime/runerror.h"

namespace {

// Hooks mark their run on standard error, which the death tests capture.
void OlderSafeHook() { write(STDERR_FILENO, "older;", 6); }
void NewerUnsafeHook() { std::fputs("newer;", stderr); }
void HookThatStops() { RunError(101); }

void StartWithTwoHooks() {
  InitRunTime();
  InitFloatingPoint();
  AddStopHook(OlderSafeHook, true);
  AddStopHook(NewerUnsafeHook, false);
}

TEST(RunErrorDeathTest, RunsTheHooksNewestFirstThenPrintsTheLine) {
  EXPECT_EXIT(
      (StartWithTwoHooks(), RunError(204)), testing::ExitedWithCode(204),
      "^newer;older;Runtime error 204 at 0x[0-9a-f]+ \\(runtime_runerror_test\\+0x[0-9a-f]+.*\\)\\.\n$");
}

TEST(RunErrorDeathTest, PlaceNamesTheModuleTheOffsetAndTheFunction) {
  const auto* abortAt = reinterpret_cast<const char*>(&std::abort);
  const auto* nowAt = reinterpret_cast<const char*>(&std::chrono::system_clock::now);
  EXPECT_EXIT(RunErrorAt(207, abortAt + 1), testing::ExitedWithCode(207),
              "^Runtime error 207 at 0x[0-9a-f]+ \\(libc\\.so\\.6\\+0x[0-9a-f]+, abort\\)\\.\n$");
  EXPECT_EXIT(
      RunErrorAt(207, reinterpret_cast<const void*>(&std::terminate)), testing::ExitedWithCode(207),
      "^Runtime error 207 at 0x[0-9a-f]+ \\(libstdc\\+\\+\\.so\\.6\\+0x[0-9a-f]+, std::terminate\\)\\.\n$");
  EXPECT_EXIT(RunErrorAt(207, nowAt), testing::ExitedWithCode(207),
              "^Runtime error 207 at 0x[0-9a-f]+ \\(libstdc\\+\\+\\.so\\.6\\+0x[0-9a-f]+, "
              "std::chrono::_V2::system_clock::now\\)\\.\n$");
  EXPECT_EXIT(RunErrorAt(3, nullptr), testing::ExitedWithCode(3), "^Runtime error 3 at 0x0\\.\n$");
}

TEST(RunErrorDeathTest, AHookThatStopsLeavesOnlyTheOlderHooks) {
  EXPECT_EXIT(
      {
        InitRunTime();
        AddStopHook(OlderSafeHook, true);
        AddStopHook(HookThatStops, false);
        RunError(204);
      },
      testing::ExitedWithCode(101), "^older;Runtime error 101 at .*\\.\n$");
}

TEST(RunErrorDeathTest, BufferedStandardOutputComesFirst) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("buffered;", stdout);
        RunError(2);
      },
      testing::ExitedWithCode(2), "^buffered;Runtime error 2 at .*\\.\n$");
}

// The fdiv's address, and with fault true a division by zero there that only
// traps at the fwait two instructions on.
[[gnu::noinline]] const void* DivisionByZeroAt(bool fault) {
  const void* at;
  static const double zero = 0.0;
  asm volatile(
      "lea 1f(%%rip), %0\n\t"
      "test %1, %1\n\t"
      "jz 2f\n\t"
      "fld1\n"
      "1:\tfdivl %2\n\t"
      "nop\n\t"
      "fwait\n\t"
      "fstp %%st(0)\n"
      "2:"
      : "=&r"(at)
      : "r"(static_cast<int>(fault)), "m"(zero)
      : "cc");
  return at;
}

TEST(TrapDeathTest, PlacesAnX87FaultAtTheFaultingInstruction) {
  char address[24];
  std::snprintf(address, sizeof address, "%p", DivisionByZeroAt(false));
  EXPECT_EXIT((StartWithTwoHooks(), DivisionByZeroAt(true)), testing::ExitedWithCode(200),
              std::string("^older;Runtime error 200 at ") + address +
                  " \\(runtime_runerror_test\\+0x[0-9a-f]+\\)\\.\n$");
}

volatile Extended Zero = 0.0L;
volatile Extended Quotient;

TEST(TrapDeathTest, RunsOnlyTheSignalSafeHooks) {
  EXPECT_EXIT(
      {
        StartWithTwoHooks();
        Quotient = 1.0L / Zero;
      },
      testing::ExitedWithCode(200), "^older;Runtime error 200 at .*\\.\n$");
}

// A trap while another thread is inside the loader (its dlopen runs a
// constructor that waits, the loader's lock held): the stop names the place
// from what it read before, never waiting for the loader. Should it wait
// after all, the watchdog ends the run with a code of its own.
void TrapWhileTheLoaderIsBusy() {
  int ready[2], wait[2];
  if (pipe(ready) != 0 || pipe(wait) != 0) std::exit(9);
  setenv("LOADER_HOLD_READY", std::to_string(ready[1]).c_str(), 1);
  setenv("LOADER_HOLD_WAIT", std::to_string(wait[0]).c_str(), 1);
  StartWithTwoHooks();
  std::thread([] { dlopen(LOADER_LOCK_HOLDER, RTLD_NOW); }).detach();
  char byte;
  if (read(ready[0], &byte, 1) != 1) std::exit(9);
  std::thread([] {
    poll(nullptr, 0, 30000);
    _exit(99);
  }).detach();
  Quotient = 1.0L / Zero;
}

TEST(TrapDeathTest, NamesThePlaceWhileTheLoaderIsBusy) {
  EXPECT_EXIT(TrapWhileTheLoaderIsBusy(), testing::ExitedWithCode(200),
              "^older;Runtime error 200 at 0x[0-9a-f]+ \\(runtime_runerror_test\\+0x[0-9a-f]+.*\\)\\.\n$");
}

TEST(StopSignalDeathTest, EndsWithOneTwentyEightPlusTheSignal) {
  const struct { int signo, code; } rows[] = {
      {SIGTERM, 143},   {SIGINT, 130},    {SIGHUP, 129},  {SIGALRM, 142},         {SIGVTALRM, 154},
      {SIGPROF, 155},   {SIGUSR1, 138},   {SIGUSR2, 140}, {SIGIO, 157},           {SIGPWR, 158},
      {SIGSTKFLT, 144}, {SIGXCPU, 152},   {SIGRTMIN + 1, 128 + SIGRTMIN + 1},     {SIGRTMAX, 128 + SIGRTMAX}};
  for (const auto& row : rows)
    EXPECT_EXIT((StartWithTwoHooks(), kill(getpid(), row.signo), pause()), testing::ExitedWithCode(row.code),
                "^older;$")
        << row.signo;
}

// The write they stand for fails instead, and says why where it is made.
TEST(StopSignalDeathTest, PipeAndFileSizeSignalsAreLeftToTheWrite) {
  EXPECT_EXIT(
      {
        StartWithTwoHooks();
        for (int signo : {SIGPIPE, SIGXFSZ}) kill(getpid(), signo);
        int ends[2];
        if (pipe(ends) != 0) std::exit(9);
        close(ends[0]);
        const bool broken = write(ends[1], "x", 1) < 0 && errno == EPIPE;
        std::exit(broken ? 3 : 4);
      },
      testing::ExitedWithCode(3), "^$");
}

TEST(CrashSignalDeathTest, GivesTheTerminalBackThenTakesItsDefaultCourse) {
  for (int signo : {SIGABRT, SIGQUIT, SIGTRAP, SIGSYS})
    EXPECT_EXIT((StartWithTwoHooks(), raise(signo)), testing::KilledBySignal(signo), "^older;$") << signo;
}

// Each frame holds a kilobyte the compiler cannot drop, and the call is not a
// tail call: the depth reaches any stack limit.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return depth > 0 ? Recurse(depth - 1) + frame[0] : 0;
}

TEST(CrashSignalDeathTest, AStackThatRanOutIsSaidSo) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reports the fault itself";
#endif
  EXPECT_EXIT(
      {
        rlimit limit;
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = 512 * 1024;
        setrlimit(RLIMIT_STACK, &limit);
        StartWithTwoHooks();
        std::exit(Recurse(1 << 30) == 0 ? 0 : 1);
      },
      testing::KilledBySignal(SIGSEGV),
      "^older;runtime_runerror_test: out of stack space \\(the limit is 512 KiB: ulimit -s\\)\n$");
}

// A hook that says on which thread it runs.
void ThreadHook() {
  if (gettid() == getpid())
    write(STDERR_FILENO, "main;", 5);
  else
    write(STDERR_FILENO, "other;", 6);
}

[[noreturn]] void WaitOnTheMainThread() {
  for (;;) pause();
}

// A fault on another thread runs the hooks on the main thread alone, the one
// whose console calls they know about, and then ends as on the main thread.
TEST(CrashSignalDeathTest, OnAnotherThreadTheMainThreadRunsTheHooks) {
  EXPECT_EXIT(
      {
        InitRunTime();
        AddStopHook(ThreadHook, true);
        std::thread([] { std::abort(); }).detach();
        WaitOnTheMainThread();
      },
      testing::KilledBySignal(SIGABRT), "^main;$");
  EXPECT_EXIT(
      {
        InitRunTime();
        InitFloatingPoint();
        AddStopHook(ThreadHook, true);
        std::thread([] { Quotient = 1.0L / Zero; }).detach();
        WaitOnTheMainThread();
      },
      testing::ExitedWithCode(200), "^main;Runtime error 200 at .*\\.\n$");
}

TEST(StopProgramDeathTest, WritesItsLineWhereAsked) {
  EXPECT_EXIT((StartWithTwoHooks(), StopProgram(1, "Graphics not initialized", false)),
              testing::ExitedWithCode(1), "^newer;older;Graphics not initialized\n$");
  EXPECT_EXIT((dup2(STDERR_FILENO, STDOUT_FILENO), std::fputs("out;", stdout), StopProgram(0, "done", true)),
              testing::ExitedWithCode(0), "^out;done\n$");
}

TEST(EndProgramDeathTest, RunsTheHooksAndEndsWithZero) {
  EXPECT_EXIT((StartWithTwoHooks(), EndProgram()), testing::ExitedWithCode(0), "^newer;older;$");
}

TEST(EndProgramDeathTest, AFailedFinalFlushIsError101) {
  EXPECT_EXIT(
      {
        InitRunTime();
        if (std::freopen("/dev/full", "w", stdout) == nullptr) std::exit(9);
        std::fputs("lost", stdout);
        EndProgram();
      },
      testing::ExitedWithCode(101), "^Runtime error 101 at .*\\.\n$");
}

}  // namespace
