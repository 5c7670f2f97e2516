// The console's hooks: the resize of a terminal (SIGWINCH), and the hooks the
// run-time error module runs on Ctrl-Z, on the continue after it, and before
// every stop and at the end of the program.
//
// The rules they keep: a signal handler only sets a flag and writes a byte
// into the wake pipe; the redraw it asks for happens on the main thread, at
// its next redraw or in its wait for input. The suspend, resume and stop hooks
// run in signal context: async-signal-safe calls only, the model and the
// buffer left alone while a console call is in the middle of them (Busy,
// Flushing), and the terminal touched only while our process group is in
// front. The end of the program puts the terminal back as found (line mode,
// echo, colours, cursor shown), and so does Ctrl-Z until the run continues.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/console.h"
#include "runtime/console_parts.h"
#include "runtime/runerror.h"

namespace textconsole {

volatile sig_atomic_t RedrawWanted;
volatile sig_atomic_t Handed;
int WakePipe[2] = {-1, -1};

namespace {

// A resize of the terminal (SIGWINCH), on whichever thread the signal lands:
// the handler sets the flag, then writes a byte into the wake pipe, which the
// console's waits for input watch beside standard input. The main thread
// drains the pipe, then exchanges the flag. The handler's release store is
// sequenced before its write; a drain that took the byte is ordered after
// that write by the pipe (the kernel's lock on it), and the acquire exchange
// after the drain therefore sees the flag set. A drain that did not take the
// byte leaves it in the pipe, and the next wait wakes at once: no resize is
// missed, at worst one wake finds nothing to do.
std::atomic<bool> ResizeSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
bool HookAdded;

void OnResize(int) {
  const int savedErrno = errno;
  ResizeSeen.store(true, std::memory_order_release);
  if (WakePipe[1] >= 0) {
    const ssize_t ignored = write(WakePipe[1], "", 1);  // a full pipe holds a wake already
    (void)ignored;
  }
  errno = savedErrno;
}

}  // namespace

// A terminal that changed its size may have reflowed, cut or kept what it
// showed: the whole model goes out again, laid out for the new size.
void DrainWakePipe() {
  if (WakePipe[0] < 0) return;
  char drained[64];
  while (read(WakePipe[0], drained, sizeof drained) > 0) {
  }
}

namespace {

// Runs before every redraw, so for every progress display: until a resize
// comes only the flag is looked at (a read of the pipe each time made the
// passes on a terminal four times slower). Then drain, then exchange, as
// above; a flag set after the look is taken at the next call, or wakes a key
// wait's poll through its byte.
bool TakeResize() {
  if (!ResizeSeen.load(std::memory_order_relaxed)) return false;
  DrainWakePipe();
  if (!ResizeSeen.exchange(false, std::memory_order_acquire)) return false;
  if (CurrentFace == Face::Pipe) return false;
  QueryTerminalSize();
  if (CurrentFace != Face::TerminalScreen || Handed) return false;
  Emit("\x1b[0m\x1b[2J");
  MarkAllDirty();
  return true;
}

}  // namespace

// After a resume that found the console busy: the terminal's screen is the
// shell's, so all of the model goes out again.
bool TakeWantedRedraw() {
  if (TakeResize()) {
    RedrawWanted = 0;
    return true;
  }
  if (!RedrawWanted) return false;
  RedrawWanted = 0;
  if (CurrentFace != Face::TerminalScreen || Handed) return false;
  QueryTerminalSize();
  Emit("\x1b[0m\x1b[2J");
  MarkAllDirty();
  return true;
}

namespace {

bool IdleForSignal() { return WaitingForInput && !Flushing && OutLength == 0 && !OutputBroken; }

// The hooks below run from signal handlers, also while the job is in the
// background (a Ctrl-Z and bg, a kill of a stopped job, a job started with
// &). There the terminal belongs to the job in front: a change of its mode
// would raise SIGTTOU, whose default stops the process inside the handler,
// and what we drew would land in another program's screen. So a hook touches
// the terminal only while our process group is in front, with SIGTTOU
// blocked across the check and the work, so that a job sent to the
// background in between still goes on (a blocked SIGTTOU lets the call
// through rather than stopping it).
struct TerminalHookScope {
  sigset_t Before;
  bool InFront;
  TerminalHookScope() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &Before);
    const pid_t front = tcgetpgrp(STDIN_FILENO);
    InFront = front != -1 && front == getpgrp();
  }
  ~TerminalHookScope() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
  TerminalHookScope(const TerminalHookScope&) = delete;
  TerminalHookScope& operator=(const TerminalHookScope&) = delete;
};

void SetTerminalModeFromHook(const termios& mode) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// Ctrl-Z, from the signal handler: the terminal as found, colours reset, the
// cursor shown, and on the screen face below the text.
void ConsoleSuspendHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (StdinIsTerminal && !terminal.InFront) return;
  if (CurrentFace != Face::Pipe && !OutputBroken) {
    if (IdleForSignal()) {
      QuietWrites = true;
      Emit("\x1b[0m");
      if (CurrentFace == Face::TerminalScreen && !Handed) EmitShellPosition();
      Emit("\x1b[?25h");
      FlushOut();
      QuietWrites = false;
    } else {
      WriteDirect("\x1b[0m\x1b[?25h");
    }
  }
  if (StdinIsTerminal) SetTerminalModeFromHook(FoundMode);
}

// The continue after it (or after an outside stop): raw mode again if the
// console had it; the screen face is drawn anew, at the prompt the line typed
// so far is shown again, when the stream and the model agree on it. A job
// continued in the background (bg) leaves all that to the continue that
// brings it to the front.
void ConsoleResumeHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (StdinIsTerminal && !terminal.InFront) return;
  if (StdinIsTerminal && RawMode) SetTerminalModeFromHook(RawTerminalMode());
  if (CurrentFace == Face::Pipe || Handed) return;
  if (!IdleForSignal()) {
    if (CurrentFace == Face::TerminalScreen) RedrawWanted = 1;
    return;
  }
  QuietWrites = true;
  if (CurrentFace == Face::TerminalScreen) {
    QueryTerminalSize();
    Emit("\x1b[0m\x1b[2J");
    MarkAllDirty();
    ComposeRedraw();
  } else if (!AfterGoto && !LineEmpty && StreamColumn == CursorX - 1) {
    Emit("\r\x1b[K");
    for (int column = 0; column < CursorX - 1; ++column) {
      const unsigned char c = static_cast<unsigned char>(Screen[CursorY - 1][column]);
      const char shown = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
      Emit(&shown, 1);
    }
  }
  FlushOut();
  QuietWrites = false;
}

// Runs before every stop and at the end; may run from a signal handler, so
// only async-signal-safe calls, and the model and buffer are left alone when
// the signal came in the middle of a console call.
// In the background a terminal face leaves the terminal as it is: a Ctrl-Z
// before has handed it back already, and the shell in front has its own.
void ConsoleStopHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (CurrentFace != Face::Pipe && StdinIsTerminal && !terminal.InFront) {
    RawMode = false;
    return;
  }
  QuietWrites = true;
  if (!Busy && !Flushing && !OutputBroken) {
    if (CurrentFace == Face::TerminalScreen && ScreenPending) ComposeRedraw();
    FlushOut();
  }
  if (CurrentFace != Face::Pipe && !OutputBroken) {
    OutLength = 0;
    Emit("\x1b[0m");
    if (CurrentFace == Face::TerminalScreen) {
      EmitShellPosition();
    } else if (!LineEmpty) {
      Emit("\r\n");
    }
    Emit("\x1b[?25h");
    FlushOut();
  }
  if (StdinIsTerminal && terminal.InFront) SetTerminalModeFromHook(FoundMode);
  RawMode = false;
  QuietWrites = false;
}


}  // namespace

void WatchResizes() {
  if (CurrentFace != Face::Pipe && WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
  }
}

void AddConsoleHooks() {
  if (!HookAdded) {
    AddStopHook(ConsoleStopHook, true);
    AddSuspendHooks(ConsoleSuspendHook, ConsoleResumeHook);
    HookAdded = true;
  }
}

}  // namespace textconsole
