// The graphics screen on the terminal's alternate screen: sixel or kitty
// graphics where the terminal says it has them, half blocks otherwise.
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "device/presenter.h"
#include "runtime/console.h"
#include "runtime/runerror.h"

namespace {

enum class Graphics { Unknown, None, Sixel, Kitty };

volatile std::sig_atomic_t OnAlternateScreen = 0;
// Off the alternate screen for a Ctrl-Z, to come back when the run continues.
volatile std::sig_atomic_t Suspended = 0;
// Set on the way back: the key wait draws the picture again (drawing is not
// signal-safe).
volatile std::sig_atomic_t RedrawWanted = 0;

void WriteAll(const char* text) {
  std::size_t length = std::strlen(text), done = 0;
  while (done < length) {
    ssize_t n = write(STDOUT_FILENO, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char EnterScreen[] = "\x1b[?1049h\x1b[?25l";

// May run from a signal handler: write(2) only.
void RestoreTerminalOnStop() {
  if (OnAlternateScreen) {
    OnAlternateScreen = 0;
    WriteAll(LeaveScreen);
  }
}

// The suspend and resume hooks: from a signal handler, write(2) only.
void LeaveScreenOnSuspend() {
  if (OnAlternateScreen) {
    OnAlternateScreen = 0;
    Suspended = 1;
    WriteAll(LeaveScreen);
  }
}

// Also after an outside stop, when the terminal may have been the shell's.
void TakeScreenOnResume() {
  if (Suspended || OnAlternateScreen) {
    Suspended = 0;
    OnAlternateScreen = 1;
    WriteAll(EnterScreen);
    RedrawWanted = 1;
  }
}

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Asks for kitty graphics support and for the primary device attributes, and
// reads the answers until the attributes arrive (every terminal answers those,
// and after a kitty answer) or timeoutMs passes.
Graphics AskTerminal(int timeoutMs) {
  if (!isatty(STDIN_FILENO)) return Graphics::None;
  WriteAll("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c");
  char reply[256];
  std::size_t length = 0;
  long deadline = NowMs() + timeoutMs;
  bool attributesSeen = false;
  while (!attributesSeen && length < sizeof reply - 1) {
    long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(STDIN_FILENO, reply + length, sizeof reply - 1 - length);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    reply[length] = '\0';
    const char* da = std::strstr(reply, "\x1b[?");
    if (da != nullptr && std::strchr(da, 'c') != nullptr) attributesSeen = true;
  }
  reply[length] = '\0';
  if (std::strstr(reply, "\x1b_Gi=31;OK") != nullptr) return Graphics::Kitty;
  const char* da = std::strstr(reply, "\x1b[?");
  if (da != nullptr) {
    // "ESC [ ? 62 ; 4 ; 22 c": 4 among the parameters means sixel graphics.
    for (const char* p = da + 3; *p != '\0' && *p != 'c';) {
      char* end;
      long value = std::strtol(p, &end, 10);
      if (end == p) break;
      if (value == 4) return Graphics::Sixel;
      p = *end == ';' ? end + 1 : end;
    }
  }
  return Graphics::None;
}

void TerminalSize(int& columns, int& rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = 80;
    rows = 24;
  }
}

// Whether the terminal has room for the picture's own pixels; when it does not
// say how many it has, it is taken to have room. Sixel and kitty images are
// drawn pixel for pixel, so a terminal too small for them would cut the
// picture off: the half blocks fit any size.
bool PixelsFit(const FrameView& frame) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_xpixel == 0 || size.ws_ypixel == 0) return true;
  return frame.Width <= size.ws_xpixel && frame.Height <= size.ws_ypixel;
}

class TerminalScreen final : public Presenter {
 public:
  bool Show(const Picture& picture) override {
    if (!isatty(STDOUT_FILENO)) {
      reason_ = "standard output is not a terminal";
      return false;
    }
    picture_ = &picture;
    if (!OnAlternateScreen) {
      if (!hookAdded_) {
        AddStopHook(RestoreTerminalOnStop, true);
        AddSuspendHooks(LeaveScreenOnSuspend, TakeScreenOnResume);
        hookAdded_ = true;
      }
      SuspendConsole();
      OnAlternateScreen = 1;
      WriteAll(EnterScreen);
      if (graphics_ == Graphics::Unknown) graphics_ = AskTerminal(500);
    }
    Draw();
    return true;
  }

  void WaitKey() override {
    while (!PollConsoleKey(100)) {
      int columns, rows;
      TerminalSize(columns, rows);
      if (columns != columns_ || rows != rows_ || RedrawWanted) Draw();
    }
    Close();
  }

  void Close() override {
    Suspended = 0;
    if (!OnAlternateScreen) return;
    if (graphics_ == Graphics::Kitty) WriteAll("\x1b_Ga=d,q=2\x1b\\");
    OnAlternateScreen = 0;
    WriteAll(LeaveScreen);
    ResumeConsole();
  }

  const char* Reason() const override { return reason_; }

 private:
  void Draw() {
    RedrawWanted = 0;
    TerminalSize(columns_, rows_);
    // A kitty image stays until it is deleted, whatever is drawn next.
    if (graphics_ == Graphics::Kitty) WriteAll("\x1b_Ga=d,q=2\x1b\\");
    switch (PixelsFit(picture_->Frame) ? graphics_ : Graphics::None) {
      case Graphics::Sixel:
        WriteAll("\x1b[0m\x1b[2J\x1b[H");
        DrawSixel(STDOUT_FILENO, *picture_);
        break;
      case Graphics::Kitty:
        WriteAll("\x1b[0m\x1b[2J\x1b[H");
        DrawKitty(STDOUT_FILENO, *picture_);
        break;
      default:
        DrawHalfBlocks(STDOUT_FILENO, *picture_, columns_, rows_,
                       TermColorsFrom(std::getenv("COLORTERM"), std::getenv("NO_COLOR")));
        break;
    }
  }

  const Picture* picture_ = nullptr;
  Graphics graphics_ = Graphics::Unknown;
  int columns_ = 0, rows_ = 0;
  bool hookAdded_ = false;
  const char* reason_ = "";
};

TerminalScreen Screen;

}  // namespace

Presenter& TerminalPresenter() { return Screen; }
