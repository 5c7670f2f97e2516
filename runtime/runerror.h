// The one place that stops the program. Every stop first runs the stop hooks
// (terminal restore, window close), then prints its one line and exits.
//
// The place in "Runtime error <code> at <place>." reads
//   0x55d0c0a1b3c4 (velhist+0x1b3c4, FitVelocities)
// the absolute address, then the module (executable or shared object) with
// the offset into it, as addr2line -e takes it, and the function's name when
// the module exports it (the executable is linked with its symbols exported);
// a name is shown without its parameters, scopes joined by "::". Parts that
// cannot be found are left out. The address is the faulting instruction for a
// floating-point trap, and for RunError and the conversions of extended.h the
// call (its return address less one, which lies within the call instruction).
//
// Stops from a signal run only the signal-safe hooks and write with write(2)
// alone; the others first flush standard output. Every signal whose default
// ends the process ends it through the stop hooks: SIGINT, SIGTERM, SIGHUP,
// SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGIO, SIGPWR, SIGSTKFLT,
// SIGXCPU and the real-time signals print nothing and end with
// _exit(128 + signal number), which a shell reads as 130, 143, 129 and so on;
// SIGQUIT, SIGABRT, SIGTRAP, SIGSYS and the faults (SIGSEGV, SIGBUS, SIGILL)
// then take their default course (a core dump), a stack that ran out with a
// line saying so. SIGPIPE and SIGXFSZ are ignored: the write fails instead
// (EPIPE, EFBIG) and is reported as a failed write.
#pragma once
#include <signal.h>

/// Start-up: installs the handlers for floating-point traps (SIGFPE), for the
/// signals that end the run (above), and for SIGTSTP and SIGCONT (the suspend
/// hooks). Call it on the main thread.
void InitRunTime();
/// Adds the signals that may end the run from outside at any moment; a thread
/// that blocks them leaves them to the main thread, and code that blocks them
/// cannot be cut short between two steps.
void AddStopSignals(sigset_t& set);
/// Reads the table of loaded modules again, which a stop from a signal uses
/// to name a place; call it on the main thread after loading a module.
void NoteLoadedModules();

/// Hooks run, newest first, before any stop and at normal exit, each at most
/// once. A signal-safe hook may also run from a signal handler and must only
/// make async-signal-safe calls.
void AddStopHook(void (*hook)(), bool signalSafe);

/// Hooks for Ctrl-Z (SIGTSTP): before the process stops, the suspend hooks
/// run newest first and give the terminal back; when it continues, the resume
/// hooks run oldest first and take it again. A continue after an outside stop
/// (SIGSTOP) runs the resume hooks alone. Both run from the signal handler, on
/// the main thread, and must only make async-signal-safe calls.
void AddSuspendHooks(void (*suspend)(), void (*resume)());

/// Writes "Runtime error <code> at <place>." to standard error and exits with
/// code. The place is the call of RunError.
[[noreturn]] void RunError(int code);
/// The same with an explicit place (a faulting instruction address).
[[noreturn]] void RunErrorAt(int code, const void* place);

/// Runs the stop hooks, writes line (and a line end) to standard output or
/// standard error and exits with exitCode. For the documented non-error stops.
[[noreturn]] void StopProgram(int exitCode, const char* line, bool toStdout);

/// Runs the stop hooks and exits with code 0; an output error in the final
/// flush of standard output becomes run-time error 101.
[[noreturn]] void EndProgram();
