// The one place that stops the program. Every stop first runs the stop hooks
// (terminal restore, window close), then prints its one line and exits.
#pragma once

/// Start-up: installs the handlers for floating-point traps (SIGFPE) and for
/// SIGINT, SIGTERM and SIGHUP (exit code 128 + signal number).
void InitRunTime();

/// Hooks run, newest first, before any stop and at normal exit. A signal-safe
/// hook may also run from a signal handler and must only make
/// async-signal-safe calls.
void AddStopHook(void (*hook)(), bool signalSafe);

/// Writes "Runtime error <code> at <place>." to standard error and exits with
/// code. The place is the caller's return address.
[[noreturn]] void RunError(int code);
/// The same with an explicit place (a faulting instruction address).
[[noreturn]] void RunErrorAt(int code, const void* place);

/// Runs the stop hooks, writes line (and a line end) to standard output or
/// standard error and exits with exitCode. For the documented non-error stops.
[[noreturn]] void StopProgram(int exitCode, const char* line, bool toStdout);

/// Runs the stop hooks and exits with code 0.
[[noreturn]] void EndProgram();
