// The stops: the stop hooks and the suspend hooks, the one line of a run-time
// error, and the signal handlers that end, stop or continue the run (the
// floating-point traps, the ending signals, the crashes, Ctrl-Z and the
// continue). How the line names its place is in runerror_place.cpp.
#include "runtime/runerror.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "runtime/runerror_parts.h"

namespace runerror {

pid_t MainThread;

}  // namespace runerror

using namespace runerror;

namespace {

struct StopHook {
  void (*Run)();
  bool SignalSafe;
};
constexpr int MaxHooks = 16;
// The tables are filled on the main thread and read by signal handlers at
// any moment: an entry is complete before the release store of the count
// that takes it in, and a handler loads the count (acquire) before the
// entries below it. A lock-free atomic is safe in a handler.
StopHook Hooks[MaxHooks];
std::atomic<int> HookCount{0};

struct SuspendHook {
  void (*Suspend)();
  void (*Resume)();
};
constexpr int MaxSuspendHooks = 8;
SuspendHook SuspendHooks[MaxSuspendHooks];
std::atomic<int> SuspendHookCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers read the counts");
// Each hook is taken off before it runs, so a stop raised inside a hook runs
// only the ones still left; the compare-exchange gives each hook to one
// runner alone when two threads stop at once.
void RunHooks(bool fromSignal) {
  int count = HookCount.load(std::memory_order_acquire);
  while (count > 0) {
    if (!HookCount.compare_exchange_weak(count, count - 1, std::memory_order_acquire)) continue;
    const StopHook hook = Hooks[count - 1];
    if (!fromSignal || hook.SignalSafe) hook.Run();
    count = HookCount.load(std::memory_order_acquire);
  }
}

// The signals whose default ends the process and that may come from outside
// at any moment: each ends the run through the stop hooks with exit code
// 128 + its number. SIGQUIT, also one of them, keeps its core dump (a
// crash's course); SIGPIPE and SIGXFSZ are ignored instead, so that the
// write they stand for fails (EPIPE, EFBIG) and is reported as one. The real-
// time signals end the run too; the first is the resume wake's.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP, SIGALRM, SIGVTALRM, SIGPROF,
                                 SIGUSR1, SIGUSR2,   SIGIO,  SIGPWR,  SIGSTKFLT, SIGXCPU};
constexpr int IgnoredSignals[] = {SIGPIPE, SIGXFSZ};
// Faults of the program's own (and an abort): the terminal is given back and
// the signal takes its default course, core dump included.
constexpr int CrashSignals[] = {SIGQUIT, SIGABRT, SIGTRAP, SIGSYS};
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL};

// The signals whose handlers run hooks; each handler keeps the others out.
void AddHookSignals(sigset_t& set) {
  AddStopSignals(set);
  for (int signo : {SIGTSTP, SIGCONT, SIGRTMIN}) sigaddset(&set, signo);
}

// The normal-path stops keep the signal handlers from running the same hooks
// a second time, concurrently, and a suspend from meddling with the terminal
// while the stop hooks give it back.
void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  AddHookSignals(set);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool FlushStandardOutput() {
  std::cout.flush();
  const bool streamOk = !std::cout.bad();
  return std::fflush(stdout) == 0 && !std::ferror(stdout) && streamOk;
}

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void Stop(int code, const void* place, bool fromSignal) {
  if (!fromSignal) {
    BlockStopSignals();
    FlushStandardOutput();
  }
  RunHooks(fromSignal);
  if (!fromSignal) FlushStandardOutput();
  Line line;
  line.Add("Runtime error ");
  line.AddDecimal(code);
  line.Add(" at ");
  AddPlace(line, place, fromSignal);
  line.Add(".\n");
  WriteAll(STDERR_FILENO, line.Text, line.Length);
  _exit(code);
}

int TrapCode(int siCode) {
  switch (siCode) {
    case FPE_FLTDIV:
    case FPE_INTDIV:
      return 200;
    case FPE_FLTOVF:
      return 205;
    default:  // FPE_FLTINV, FPE_INTOVF, and whatever else arrives as SIGFPE
      return 207;
  }
}

// A fault on another thread is handed to the main thread, which alone runs
// the hooks (the console's may only interrupt the thread whose console calls
// it knows about): the faulting thread stores what the stop needs, signals the
// main thread and waits, signals blocked, for the end of the process. Should
// the main thread not end it within a few seconds, the thread stops it itself.
std::atomic<int> HandedTrapCode{0};
std::atomic<const void*> HandedPlace{nullptr};
constexpr int HandOverWaitMs = 5000;


void AwaitTheEnd() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const timespec step{0, 10'000'000};
  for (int waited = 0; waited < HandOverWaitMs; waited += 10) nanosleep(&step, nullptr);
}

void OnTrap(int signo, siginfo_t* info, void* context) {
  const int handed = HandedTrapCode.load(std::memory_order_acquire);
  if (OnMainThread() && info->si_code == SI_TKILL && handed != 0)
    Stop(handed, HandedPlace.load(std::memory_order_relaxed), true);
  const void* place = info->si_code > 0 ? info->si_addr : nullptr;
  // An x87 fault is reported at the next x87 instruction that waits; the
  // saved state holds the faulting one. The exception summary bit tells an
  // x87 fault from an SSE one, whose si_addr is already exact.
  const auto* uc = static_cast<const ucontext_t*>(context);
  const auto* fpu = uc->uc_mcontext.fpregs;
  if (fpu != nullptr && (fpu->swd & 0x80) != 0 && fpu->rip != 0)
    place = reinterpret_cast<const void*>(fpu->rip);
  if (!OnMainThread()) {
    // The place before the code: the main thread reads the code (acquire)
    // and then the place.
    HandedPlace.store(place, std::memory_order_relaxed);
    HandedTrapCode.store(TrapCode(info->si_code), std::memory_order_release);
    tgkill(getpid(), MainThread, signo);
    AwaitTheEnd();
  }
  Stop(TrapCode(info->si_code), place, true);
}

// The ending signals are the main thread's: another thread that lets one in
// hands it over.
void OnStopSignal(int signo) {
  if (!OnMainThread()) {
    const int savedErrno = errno;
    tgkill(getpid(), MainThread, signo);
    errno = savedErrno;
    return;
  }
  RunHooks(true);
  _exit(128 + signo);
}

// A crash's handler runs on a stack of its own, so that a stack that ran out
// (a small ulimit -s) still gets the terminal back and a line saying why. It
// is the main thread's; another thread's overflow ends the process at once.
alignas(16) char CrashStack[256 * 1024];
std::uintptr_t StackLimitKiB = 0;  // the soft limit at start-up; 0 when none

// The main thread's stack grows down from near where the process started, at
// most by the limit; past it lies the gap the kernel keeps below a stack
// (256 pages). A fault between there and the start is the stack running out:
// a call or a frame that reached past the limit (a large frame faults where
// it is first written, above the stack pointer as well as below it).
extern "C" void* __libc_stack_end;

bool StackRanOut(const siginfo_t* info) {
  if (info->si_code <= 0 || StackLimitKiB == 0) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t reach = StackLimitKiB * 1024 + (256 + 16) * 4096;
  return address < start && start - address < reach;
}

void SayStackRanOut() {
  Line line;
  line.Add(program_invocation_short_name);
  line.Add(": out of stack space (the limit is ");
  line.AddDecimal(static_cast<int>(StackLimitKiB));
  line.Add(" KiB: ulimit -s)\n");
  WriteAll(STDERR_FILENO, line.Text, line.Length);
}

void InstallCrashHandler(int signo);

// A crash (a fault of the program's own, an abort) still gives the terminal
// back before the signal takes its default course, core dump included: the
// handler runs once (SA_RESETHAND) and raises the signal again.
void OnCrashSignal(int signo, siginfo_t* info, void*) {
  if (!OnMainThread()) {
    InstallCrashHandler(signo);
    tgkill(getpid(), MainThread, signo);
    AwaitTheEnd();
    signal(signo, SIG_DFL);
    sigset_t crash;
    sigemptyset(&crash);
    sigaddset(&crash, signo);
    pthread_sigmask(SIG_UNBLOCK, &crash, nullptr);
  } else {
    RunHooks(true);
    if (signo == SIGSEGV && StackRanOut(info)) SayStackRanOut();
  }
  raise(signo);
}

void InstallCrashHandler(int signo) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  AddHookSignals(action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK | SA_SIGINFO;
  action.sa_sigaction = OnCrashSignal;
  sigaction(signo, &action, nullptr);
}

void RunResumeHooks() {
  const int count = SuspendHookCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) SuspendHooks[i].Resume();
}

// Resume hooks run once per continue, on the main thread, whichever thread
// the kernel gives the SIGCONT to. Every SIGCONT that arrives from outside is
// counted once, by the thread that takes it (the kernel delivers it to one
// thread). The main thread runs the resume hooks whenever the count has
// passed the one it last served. Another thread that counts one wakes the
// main thread with ResumeSignal, which, unlike a SIGCONT, leaves a pending
// stop alone. The count is stored (release) before the wake is sent, and the
// main thread loads it (acquire) after the wake arrives, or after its own
// stop: a continue counted after that load brings a wake of its own, so none
// is lost and none is served twice.
std::atomic<unsigned> Continues{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handlers count continues");
unsigned Served = 0;  // main thread only
int ResumeSignal;     // SIGRTMIN, known only at run time
bool Suspending = false;  // main thread only: inside Suspend
constexpr int CountWaitMs = 5000;

void ServeContinues() {
  const unsigned count = Continues.load(std::memory_order_acquire);
  if (count == Served) return;
  Served = count;
  RunResumeHooks();
}

// The kernel stops the process by the default action of SIGTSTP unless its
// process group is orphaned, which it surely is not when the parent (the
// shell) is in another group of the same session.
bool StopIsCertain() {
  const pid_t parent = getppid();
  return getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
}

// The terminal is given back, the process stops by the default action, and
// on SIGCONT the terminal is taken again, once.
void Suspend() {
  const int count = SuspendHookCount.load(std::memory_order_acquire);
  for (int i = count - 1; i >= 0; --i) SuspendHooks[i].Suspend();
  const bool stopIsCertain = StopIsCertain();
  struct sigaction own, other = {};
  sigemptyset(&other.sa_mask);
  other.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &other, &own);
  // Blocked while the handler runs: pending until unblocked, and the process
  // stops inside sigprocmask. In an orphaned process group the default action
  // discards it and the run goes straight on. SIGCONT is let in with it, so
  // that the main thread, not blocking it, is the kernel's first choice for
  // it; the handler then only counts it, nested here.
  Suspending = true;
  raise(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Suspending = false;
  sigaction(SIGTSTP, &own, nullptr);
  if (stopIsCertain) {
    // A stop ends only by a SIGCONT (or SIGKILL), which some thread of ours
    // counts: this one, nested above, or another that the kernel woke with
    // it and that counts it in a moment. The terminal is taken again before
    // the run goes on; should that thread be held up past the deadline, its
    // wake serves the continue later, and still once.
    const timespec step{0, 1'000'000};
    for (int waited = 0; waited < CountWaitMs && Continues.load(std::memory_order_acquire) == Served; ++waited)
      nanosleep(&step, nullptr);
    ServeContinues();
  } else {
    // Perhaps no stop at all, and then no continue to count: the terminal is
    // taken again now (should there have been a stop after all, and another
    // thread count its continue only after this, the hooks run once more).
    Served = Continues.load(std::memory_order_acquire);
    RunResumeHooks();
  }
}

void OnSuspendSignal(int signo, siginfo_t*, void*) {
  const int savedErrno = errno;
  if (signo == SIGCONT) Continues.fetch_add(1, std::memory_order_release);
  if (!OnMainThread()) {
    // A thread that let the signal in hands it to the main thread: the hooks
    // may only interrupt the thread whose console calls they know about.
    tgkill(getpid(), MainThread, signo == SIGTSTP ? SIGTSTP : ResumeSignal);
  } else if (signo == SIGTSTP) {
    Suspend();
  } else if (!Suspending) {
    ServeContinues();
  }
  errno = savedErrno;
}

}  // namespace

void InitRunTime() {
  MainThread = gettid();
  ReadModules();
  stack_t crashStack = {};
  crashStack.ss_sp = CrashStack;
  crashStack.ss_size = sizeof CrashStack;
  sigaltstack(&crashStack, nullptr);
  rlimit stackLimit;
  if (getrlimit(RLIMIT_STACK, &stackLimit) == 0 && stackLimit.rlim_cur != RLIM_INFINITY)
    StackLimitKiB = stackLimit.rlim_cur / 1024;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  AddHookSignals(action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnTrap;
  sigaction(SIGFPE, &action, nullptr);
  action.sa_flags = 0;
  action.sa_handler = OnStopSignal;
  for (int signo : EndingSignals) sigaction(signo, &action, nullptr);
  for (int signo = SIGRTMIN + 1; signo <= SIGRTMAX; ++signo) sigaction(signo, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int signo : IgnoredSignals) sigaction(signo, &action, nullptr);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  action.sa_sigaction = OnSuspendSignal;
  ResumeSignal = SIGRTMIN;
  for (int signo : {SIGTSTP, SIGCONT, ResumeSignal}) sigaction(signo, &action, nullptr);
  for (int signo : CrashSignals) InstallCrashHandler(signo);
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer its own handler reports these.
  for (int signo : FaultSignals) InstallCrashHandler(signo);
#endif
}

void AddStopSignals(sigset_t& set) {
  for (int signo : EndingSignals) sigaddset(&set, signo);
  for (int signo = SIGRTMIN + 1; signo <= SIGRTMAX; ++signo) sigaddset(&set, signo);
  sigaddset(&set, SIGQUIT);
}

void NoteLoadedModules() { ReadModules(); }

void AddStopHook(void (*hook)(), bool signalSafe) {
  const int count = HookCount.load(std::memory_order_relaxed);
  assert(count < MaxHooks && "more stop hooks than the table holds");
  if (count == MaxHooks) return;
  Hooks[count] = {hook, signalSafe};
  HookCount.store(count + 1, std::memory_order_release);
}

void AddSuspendHooks(void (*suspend)(), void (*resume)()) {
  const int count = SuspendHookCount.load(std::memory_order_relaxed);
  assert(count < MaxSuspendHooks && "more suspend hooks than the table holds");
  if (count == MaxSuspendHooks) return;
  SuspendHooks[count] = {suspend, resume};
  SuspendHookCount.store(count + 1, std::memory_order_release);
}

void RunError(int code) { Stop(code, static_cast<const char*>(__builtin_return_address(0)) - 1, false); }

void RunErrorAt(int code, const void* place) { Stop(code, place, false); }

void StopProgram(int exitCode, const char* line, bool toStdout) {
  BlockStopSignals();
  FlushStandardOutput();
  RunHooks(false);
  FlushStandardOutput();
  const int fd = toStdout ? STDOUT_FILENO : STDERR_FILENO;
  WriteAll(fd, line, std::strlen(line));
  WriteAll(fd, "\n", 1);
  _exit(exitCode);
}

void EndProgram() {
  BlockStopSignals();
  FlushStandardOutput();
  RunHooks(false);
  if (!FlushStandardOutput()) RunErrorAt(101, static_cast<const char*>(__builtin_return_address(0)) - 1);
  std::exit(0);
}