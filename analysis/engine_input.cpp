#include "analysis/engine_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/runerror.h"
#include "runtime/visible.h"
#include "velconv/progress.h"
#include "velconv/reader_options.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"

namespace {

ReaderOptions Readers;
SinkSettings Settings;
std::string Frames = "last";
bool AutoScaleGiven = false;

// The private folder and its two files, as the stop hook removes them: fixed
// buffers, since a signal handler may run it.
constexpr std::size_t PathBytes = 4096;
char FolderPath[PathBytes];
char VelocityPath[PathBytes + 16];
char UnitsPath[PathBytes + 16];
std::atomic<bool> FolderMade{false};

// Signal-safe: unlink and rmdir alone. The output's own temporary file, the
// one other name the folder can hold, is removed by its module's hook, which
// is added after this one and so runs before it.
void RemoveFolder() {
  if (!FolderMade.exchange(false, std::memory_order_acq_rel)) return;
  unlink(UnitsPath);
  unlink(VelocityPath);
  rmdir(FolderPath);
}

// The capture of standard output and error over the reading: both go to
// one unnamed file, in the order written; the originals are kept aside.
// The saved descriptors are read by a stop hook that a signal may run.
int Kept = -1;
volatile sig_atomic_t SavedOutput = -1;
volatile sig_atomic_t SavedError = -1;
bool OutputWasClosed = false;
bool ErrorWasClosed = false;
std::FILE* BarStream = nullptr;

// Signal-safe: dup2 alone. A stop in the reading writes its line where the
// user sees it.
void RestoreStandardFiles() {
  if (SavedOutput >= 0) dup2(SavedOutput, STDOUT_FILENO);
  if (SavedError >= 0) dup2(SavedError, STDERR_FILENO);
}

std::string ReadKept() {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(Kept, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

std::string EndCapture() {
  if (Kept < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  SetProgressStream(nullptr);
  if (BarStream != nullptr) std::fclose(BarStream);
  BarStream = nullptr;
  RestoreStandardFiles();
  // A standard file closed at the start stays closed, so that a write to it
  // still fails.
  if (OutputWasClosed) close(STDOUT_FILENO);
  if (ErrorWasClosed) close(STDERR_FILENO);
  const int output = SavedOutput, error = SavedError;
  SavedOutput = -1;
  SavedError = -1;
  if (output >= 0) close(output);
  if (error >= 0) close(error);
  std::string text = ReadKept();
  close(Kept);
  Kept = -1;
  return text;
}

// velconv's sink ends a few failures with exit: what it wrote goes out then.
void EndCaptureAtExit() {
  if (Kept < 0) return;
  const std::string text = EndCapture();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void BeginCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  Kept = memfd_create("velconv-report", MFD_CLOEXEC);
  if (Kept < 0) return;  // then the report goes to standard error as it comes
  SavedOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  SavedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  OutputWasClosed = SavedOutput < 0;
  ErrorWasClosed = SavedError < 0;
  if (SavedError >= 0) {
    const int bar = fcntl(SavedError, F_DUPFD_CLOEXEC, 3);
    BarStream = bar >= 0 ? fdopen(bar, "w") : nullptr;
    if (BarStream == nullptr && bar >= 0) close(bar);
    SetProgressStream(BarStream);
  }
  static const bool hooked = [] {
    AddStopHook(RestoreStandardFiles, true);
    std::atexit(EndCaptureAtExit);
    return true;
  }();
  (void)hooked;
  dup2(Kept, STDOUT_FILENO);
  dup2(Kept, STDERR_FILENO);
}

[[noreturn]] void BadUsage(const std::string& what) {
  const std::string line = "velhist: " + what + " (try --help)";
  StopProgram(2, line.c_str(), false);
}

bool TakeOption(std::string_view option) {
  std::string_view value;
  if (ValueOf(option, "--frame", value)) {
    if (!ParseFrameChoice(value, Settings.Frames)) BadUsage("bad value in " + VisibleText(option));
    Frames = std::string(value);
    return true;
  }
  if (option == "--auto-scale") {
    AutoScaleGiven = true;
    return true;
  }
  if (option == "--frame") BadUsage("missing value in --frame");
  return TakeReaderOption(option, Readers, Settings, BadUsage);
}

[[noreturn]] void StopWithSystemError(const char* what) {
  const std::string line = std::string("velhist: cannot make a temporary folder for the velocity file in ") + what +
                           ": " + std::strerror(errno);
  StopProgram(9, line.c_str(), false);
}

/// Makes the folder in $TMPDIR (else /tmp), whose name it returns.
std::string MakeFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string pattern = base + "/velhist.XXXXXX";
  if (pattern.size() + 32 >= PathBytes) {
    errno = ENAMETOOLONG;
    StopWithSystemError(VisibleText(base).c_str());
  }
  std::snprintf(FolderPath, PathBytes, "%s", pattern.c_str());
  AddStopHook(RemoveFolder, true);
  std::atexit(RemoveFolder);  // velconv's sink ends some failures with exit
  // From the folder's making to the hook's knowing of it no signal may end
  // the run, or the folder would stay.
  sigset_t stops, before;
  sigemptyset(&stops);
  AddStopSignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // mkdtemp makes it 0700, whatever the umask.
  const bool made = mkdtemp(FolderPath) != nullptr;
  const int error = errno;
  if (made) {
    std::snprintf(VelocityPath, sizeof VelocityPath, "%s/input.vel", FolderPath);
    std::snprintf(UnitsPath, sizeof UnitsPath, "%s/input.vel.json", FolderPath);
    FolderMade.store(true, std::memory_order_release);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (!made) StopWithSystemError(VisibleText(base).c_str());
  return base;
}

std::string Convert(const char* path, bool quiet, std::string& report) {
  if (Readers.HaveScale && AutoScaleGiven) BadUsage("--scale and --auto-scale together");
  CheckReaderOptions(Readers, BadUsage);
  Settings.AutoScale = !Readers.HaveScale;
  const std::string base = MakeFolder();
  Settings.OutputPath = VelocityPath;
  Settings.OutputShown = "a temporary velocity file in " + VisibleText(base);
  Settings.ToStandardOutput = false;
  // velhist's screen keeps its lines: equipartition reaches its JSON through the sidecar.
  Settings.ReportEquipartition = false;
  struct stat info;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) Settings.TotalInputBytes = static_cast<std::uint64_t>(info.st_size);
  if (quiet) Settings.TotalInputBytes = 0;  // no progress bar

  // What velconv writes, its report on standard output and its warnings on
  // standard error, is kept in order for after the run: standard output
  // carries the dialogue alone, and on a terminal the dialogue's screen would
  // take the lines away. The progress bar alone is drawn where standard error
  // was.
  BeginCapture();
  SetStopsThrow(true);
  int code = 0;
  std::string message;
  try {
    StartSink(Settings);
    AttachSidecar(Settings.OutputPath, Settings.OutputShown, Frames, VELHIST_VERSION);
    ReadInputs({std::string(path)}, Readers.Read);
    FinishSink();
    ReportInputs(ReportStream(), Frames);
  } catch (const RunStopped& stop) {
    code = stop.Code;
    message = stop.Message;
  }
  report = EndCapture();
  if (code != 0) {
    // Before the dialogue: the lines stay where they are written.
    std::fputs(report.c_str(), stderr);
    const std::string line = "velconv: " + message;
    StopProgram(code, line.c_str(), false);
  }
  return VelocityPath;
}

}  // namespace

EngineReading EngineReaders() { return {TakeOption, Convert}; }
