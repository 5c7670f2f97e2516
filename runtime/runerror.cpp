#include "runtime/runerror.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

struct StopHook {
  void (*Run)();
  bool SignalSafe;
};
constexpr int MaxHooks = 16;
StopHook Hooks[MaxHooks];
volatile sig_atomic_t HookCount = 0;

struct SuspendHook {
  void (*Suspend)();
  void (*Resume)();
};
constexpr int MaxSuspendHooks = 8;
SuspendHook SuspendHooks[MaxSuspendHooks];
volatile sig_atomic_t SuspendHookCount = 0;
pid_t MainThread;

// Each hook is taken off before it runs, so a stop raised inside a hook runs
// only the ones still left.
void RunHooks(bool fromSignal) {
  while (HookCount > 0) {
    const StopHook hook = Hooks[HookCount - 1];
    HookCount = HookCount - 1;
    if (!fromSignal || hook.SignalSafe) hook.Run();
  }
}

// The signals whose handlers run hooks; each handler keeps the others out.
void AddHookSignals(sigset_t& set) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&set, signo);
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

// The stop line, built without allocation or stdio so that the trap handler
// can build it too.
struct Line {
  char Text[640];
  std::size_t Length = 0;

  void Add(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && Length < sizeof Text; ++i) Text[Length++] = text[i];
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void AddDecimal(int value) {
    char digits[12];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Add("-");
    while (n > 0) Add(&digits[--n], 1);
  }
  void AddHex(std::uintptr_t value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    Add("0x");
    while (n > 0) Add(&digits[--n], 1);
  }
};

// "_ZN4Plot8DrawAxisEv" gives "Plot::DrawAxis", "_ZSt9terminatev"
// "std::terminate"; a name that is not a plain function or scope chain is
// shown as it stands.
void AddFunctionName(Line& line, const char* name) {
  const char* p = name;
  if (p[0] != '_' || p[1] != 'Z') return line.Add(name);
  p += 2;
  const bool nested = *p == 'N';
  if (nested) {
    ++p;
    while (*p == 'K' || *p == 'V' || *p == 'r' || *p == 'R' || *p == 'O') ++p;
  } else if (*p == 'L') {
    ++p;
  }
  const std::size_t start = line.Length;
  const bool inStd = p[0] == 'S' && p[1] == 't';
  if (inStd) p += 2;
  int parts = 0;
  // Outside a nested name exactly one identifier follows.
  while ((nested || parts == 0) && *p >= '1' && *p <= '9') {
    std::size_t length = 0;
    while (*p >= '0' && *p <= '9') length = length * 10 + static_cast<std::size_t>(*p++ - '0');
    if (std::strlen(p) < length) break;
    line.Add(parts++ > 0 ? "::" : inStd ? "std::" : "");
    line.Add(p, length);
    p += length;
  }
  if (parts == 0) {
    line.Length = start;
    line.Add(name);
  }
}

// dladdr reads the loader's tables and allocates nothing; the trap handler
// calls it only for a synchronous fault of this thread's own instruction,
// never one raised inside the loader.
void AddPlace(Line& line, const void* place) {
  const auto address = reinterpret_cast<std::uintptr_t>(place);
  line.AddHex(address);
  Dl_info info;
  if (place == nullptr || dladdr(place, &info) == 0 || info.dli_fbase == nullptr) return;
  const char* module = info.dli_fname != nullptr ? info.dli_fname : "";
  if (const char* slash = std::strrchr(module, '/')) module = slash + 1;
  if (*module == '\0') module = program_invocation_short_name;
  line.Add(" (");
  line.Add(module);
  line.Add("+");
  line.AddHex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
  if (info.dli_sname != nullptr) {
    line.Add(", ");
    AddFunctionName(line, info.dli_sname);
  }
  line.Add(")");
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
  AddPlace(line, place);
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

void OnTrap(int, siginfo_t* info, void* context) {
  const void* place = info->si_code > 0 ? info->si_addr : nullptr;
  // An x87 fault is reported at the next x87 instruction that waits; the
  // saved state holds the faulting one. The exception summary bit tells an
  // x87 fault from an SSE one, whose si_addr is already exact.
  const auto* uc = static_cast<const ucontext_t*>(context);
  const auto* fpu = uc->uc_mcontext.fpregs;
  if (fpu != nullptr && (fpu->swd & 0x80) != 0 && fpu->rip != 0)
    place = reinterpret_cast<const void*>(fpu->rip);
  Stop(TrapCode(info->si_code), place, true);
}

void OnStopSignal(int signo) {
  RunHooks(true);
  _exit(128 + signo);
}

// A crash (a fault of the program's own, an abort) still gives the terminal
// back before the signal takes its default course, core dump included: the
// handler runs once (SA_RESETHAND) and raises the signal again.
void OnCrashSignal(int signo) {
  RunHooks(true);
  raise(signo);
}

void RunResumeHooks() {
  for (int i = 0; i < SuspendHookCount; ++i) SuspendHooks[i].Resume();
}

// The terminal is given back, the process stops by the default action, and
// on SIGCONT the terminal is taken again.
void Suspend() {
  for (int i = SuspendHookCount - 1; i >= 0; --i) SuspendHooks[i].Suspend();
  struct sigaction own, other = {};
  sigemptyset(&other.sa_mask);
  other.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &other, &own);
  // Blocked while the handler runs: pending until unblocked, and the process
  // stops inside sigprocmask. In an orphaned process group the default action
  // discards it and the run goes straight on.
  raise(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(SIGTSTP, &own, nullptr);
  // The SIGCONT that continued the process waits, blocked, and would run the
  // resume hooks a second time; ignoring a signal discards it when pending.
  other.sa_handler = SIG_IGN;
  sigaction(SIGCONT, &other, &own);
  sigaction(SIGCONT, &own, nullptr);
  RunResumeHooks();
}

void OnSuspendSignal(int signo) {
  const int savedErrno = errno;
  if (gettid() != MainThread) {
    // A thread that let the signal in hands it to the main thread: the hooks
    // may only interrupt the thread whose console calls they know about.
    tgkill(getpid(), MainThread, signo);
  } else if (signo == SIGTSTP) {
    Suspend();
  } else {
    RunResumeHooks();
  }
  errno = savedErrno;
}

}  // namespace

void InitRunTime() {
  MainThread = gettid();
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  AddHookSignals(action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnTrap;
  sigaction(SIGFPE, &action, nullptr);
  action.sa_flags = 0;
  action.sa_handler = OnStopSignal;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnSuspendSignal;
  for (int signo : {SIGTSTP, SIGCONT}) sigaction(signo, &action, nullptr);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  action.sa_handler = OnCrashSignal;
  for (int signo : {SIGABRT, SIGQUIT}) sigaction(signo, &action, nullptr);
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer its own handler reports these.
  for (int signo : {SIGSEGV, SIGBUS, SIGILL}) sigaction(signo, &action, nullptr);
#endif
}

void AddStopHook(void (*hook)(), bool signalSafe) {
  assert(HookCount < MaxHooks && "more stop hooks than the table holds");
  if (HookCount == MaxHooks) return;
  Hooks[HookCount] = {hook, signalSafe};
  HookCount = HookCount + 1;
}

void AddSuspendHooks(void (*suspend)(), void (*resume)()) {
  assert(SuspendHookCount < MaxSuspendHooks && "more suspend hooks than the table holds");
  if (SuspendHookCount == MaxSuspendHooks) return;
  SuspendHooks[SuspendHookCount] = {suspend, resume};
  SuspendHookCount = SuspendHookCount + 1;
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
