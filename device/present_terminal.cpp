// The graphics screen on the terminal's alternate screen: sixel or kitty
// graphics where the terminal says it has them, character cells otherwise;
// on a terminal without control sequences (TERM dumb) plain lines of text.
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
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

// True when our process group is the terminal's foreground job. SIGTTOU is
// blocked by the caller, so that the writes that follow go through (or are
// the shell's again) rather than stopping us inside the handler.
bool TerminalInFront() {
  const pid_t front = tcgetpgrp(STDIN_FILENO);
  return front != -1 && front == getpgrp();
}

// Also after an outside stop, when the terminal may have been the shell's. A
// job continued in the background (bg) leaves the screen to the job in front:
// it stays suspended until the continue that brings it to the front (fg).
void TakeScreenOnResume() {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  const bool inFront = !isatty(STDIN_FILENO) || TerminalInFront();
  if (inFront && (Suspended || OnAlternateScreen)) {
    Suspended = 0;
    OnAlternateScreen = 1;
    WriteAll(EnterScreen);
    RedrawWanted = 1;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

constexpr char Esc = '\x1b';

// The answers a terminal gives to the two questions asked below: the primary
// device attributes ("ESC [ ? 62 ; 4 c") and the kitty graphics reply
// ("ESC _ G i=31 ; OK ESC \"). Their length when text begins with a whole
// one, 0 when it may be the start of one, -1 when it is none (a key).
int AnswerLength(const char* text, int length) {
  constexpr int Longest = 200;
  if (length == 0) return 0;
  if (text[0] != Esc) return -1;
  if (length == 1) return 0;
  if (text[1] == '[') {
    if (length == 2) return 0;
    if (text[2] != '?') return -1;
    for (int i = 3; i < length && i < Longest; ++i) {
      if (text[i] == 'c') return i + 1;
      if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return -1;
    }
    return length < Longest ? 0 : -1;
  }
  if (text[1] == '_') {
    if (length == 2) return 0;
    if (text[2] != 'G') return -1;
    for (int i = 3; i + 1 < length && i < Longest; ++i)
      if (text[i] == Esc) return text[i + 1] == '\\' ? i + 2 : -1;
    return length < Longest ? 0 : -1;
  }
  return -1;
}

bool IsAttributes(const char* answer) { return answer[1] == '['; }

// "ESC [ ? 62 ; 4 ; 22 c": 4 among the parameters means sixel graphics.
bool HasSixel(const char* answer, int length) {
  for (int i = 3; i < length;) {
    int value = 0, digits = 0;
    while (i < length && answer[i] >= '0' && answer[i] <= '9') {
      value = value * 10 + (answer[i++] - '0');
      ++digits;
    }
    if (digits > 0 && value == 4) return true;
    ++i;
  }
  return false;
}

bool KittyOk(const char* answer, int length) {
  return length >= 11 && std::strncmp(answer, "\x1b_Gi=31;OK", 10) == 0;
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
// picture off: the character cells fit any size.
bool PixelsFit(const FrameView& frame) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_xpixel == 0 || size.ws_ypixel == 0) return true;
  return frame.Width <= size.ws_xpixel && frame.Height <= size.ws_ypixel;
}

CellStyle StyleFromEnvironment() {
  const char* term = std::getenv("TERM");
  CellStyle style{TermColorsFrom(std::getenv("COLORTERM"), std::getenv("NO_COLOR")),
                  CellSymbolsFrom(term, std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
                  DumbTerminal(term)};
  if (style.Plain) style.Colors = TermColors::Mono;
  return style;
}

class TerminalScreen final : public Presenter {
 public:
  bool Show(const Picture& picture) override {
    if (!isatty(STDOUT_FILENO)) {
      reason_ = "standard output is not a terminal";
      return false;
    }
    picture_ = &picture;
    style_ = StyleFromEnvironment();
    if (style_.Plain) {
      // A terminal that knows no control sequences gets the picture once, as
      // lines of text, below what it had on the screen.
      if (!shown_) {
        SuspendConsole();
        shown_ = true;
        Draw();
      }
      return true;
    }
    if (!OnAlternateScreen) {
      if (!hookAdded_) {
        AddStopHook(RestoreTerminalOnStop, true);
        AddSuspendHooks(LeaveScreenOnSuspend, TakeScreenOnResume);
        hookAdded_ = true;
      }
      SuspendConsole();
      shown_ = true;
      OnAlternateScreen = 1;
      WriteAll(EnterScreen);
      if (graphics_ == Graphics::Unknown) AskTerminal(500);
    }
    Draw();
    return true;
  }

  void WaitKey() override {
    for (;;) {
      if (KeyArrived(100)) break;
      if (style_.Plain) continue;
      int columns, rows;
      TerminalSize(columns, rows);
      if (columns != columns_ || rows != rows_ || RedrawWanted) Draw();
    }
    Close();
  }

  void Close() override {
    Suspended = 0;
    if (!shown_) return;
    shown_ = false;
    inLength_ = 0;
    if (OnAlternateScreen) {
      if (graphics_ == Graphics::Kitty) WriteAll("\x1b_Ga=d,q=2\x1b\\");
      OnAlternateScreen = 0;
      WriteAll(LeaveScreen);
    }
    ResumeConsole();
  }

  const char* Reason() const override { return reason_; }

 private:
  // Asks for kitty graphics support and for the primary device attributes
  // (every terminal answers those, and after a kitty answer), and reads the
  // answers until the attributes arrive or timeoutMs passes. Over a slow link
  // they may come later, at the key wait, which takes them for what they are.
  void AskTerminal(int timeoutMs) {
    graphics_ = Graphics::None;
    if (!isatty(STDIN_FILENO)) return;
    WriteAll("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c");
    awaitingAttributes_ = true;
    inLength_ = 0;
    const long deadline = NowMs() + timeoutMs;
    while (awaitingAttributes_) {
      const long left = deadline - NowMs();
      if (left <= 0) break;
      pollfd in = {STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&in, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (in.revents & POLLIN) == 0 || !ReadInput()) break;
      // Keys typed before the picture is up are not the key that ends it.
      while (inLength_ > 0 && TakeAnswer() != 0) {
      }
    }
    pendingSince_ = NowMs();
  }

  // Appends what standard input holds; false at its end or on an error.
  bool ReadInput() {
    if (inLength_ == static_cast<int>(sizeof in_)) inLength_ = 0;
    const ssize_t n = read(STDIN_FILENO, in_ + inLength_, sizeof in_ - static_cast<std::size_t>(inLength_));
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    inLength_ += static_cast<int>(n);
    return true;
  }

  // Takes what the input begins with: 1 an answer, -1 a key (dropped with
  // whatever follows it), 0 the start of an answer still coming.
  int TakeAnswer() {
    const int length = AnswerLength(in_, inLength_);
    if (length == 0) return 0;
    if (length < 0) {
      inLength_ = 0;
      return -1;
    }
    NoteAnswer(in_, length);
    std::memmove(in_, in_ + length, static_cast<std::size_t>(inLength_ - length));
    inLength_ -= length;
    return 1;
  }

  void NoteAnswer(const char* answer, int length) {
    if (!IsAttributes(answer)) {
      kittySeen_ = kittySeen_ || KittyOk(answer, length);
      return;
    }
    if (!awaitingAttributes_) return;
    awaitingAttributes_ = false;
    const Graphics found = kittySeen_ ? Graphics::Kitty : HasSixel(answer, length) ? Graphics::Sixel : Graphics::None;
    // A late answer may bring graphics the cells stood in for.
    if (found != graphics_) {
      graphics_ = found;
      if (shown_) RedrawWanted = 1;
    }
  }

  // A key within timeoutMs, told apart from the terminal's answers; the end
  // of input counts as one. From a pipe the console reads it, a key a byte.
  bool KeyArrived(int timeoutMs) {
    if (!isatty(STDIN_FILENO)) return PollConsoleKey(timeoutMs);
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, timeoutMs);
    if (ready < 0) return false;
    if (ready == 0) {
      // A lone Escape is the start of an answer that never comes.
      if (inLength_ > 0 && NowMs() - pendingSince_ >= 200) {
        inLength_ = 0;
        return true;
      }
      return false;
    }
    if ((in.revents & POLLIN) == 0) return PollConsoleKey(0);  // hung up: the console's rules
    // In the background the read would stop the job inside it, and the fg
    // that continues it would leave it waiting there for a key, the picture
    // not drawn again: the job stops before it instead, as the read would
    // stop it, and looks again once continued. (In an orphaned group, where
    // the stop is discarded, the read fails as it would have.)
    if (!TerminalInFront()) {
      raise(SIGTTIN);
      if (TerminalInFront()) return false;
    }
    if (inLength_ == 0) pendingSince_ = NowMs();
    const ssize_t n = read(STDIN_FILENO, in_ + inLength_, sizeof in_ - static_cast<std::size_t>(inLength_));
    if (n == 0) return true;
    if (n < 0) return errno == EINTR || errno == EAGAIN ? false : PollConsoleKey(0);
    inLength_ += static_cast<int>(n);
    for (;;) {
      const int taken = TakeAnswer();
      if (taken < 0) return true;
      if (taken == 0) {
        if (inLength_ == static_cast<int>(sizeof in_)) inLength_ = 0;
        return false;
      }
      pendingSince_ = NowMs();
    }
  }

  void Draw() {
    RedrawWanted = 0;
    TerminalSize(columns_, rows_);
    if (style_.Plain) {
      DrawCells(STDOUT_FILENO, *picture_, columns_, rows_, style_);
      return;
    }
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
        DrawCells(STDOUT_FILENO, *picture_, columns_, rows_, style_);
        break;
    }
  }

  const Picture* picture_ = nullptr;
  CellStyle style_{};
  Graphics graphics_ = Graphics::Unknown;
  bool shown_ = false;
  bool awaitingAttributes_ = false;  // asked, and no answer yet
  bool kittySeen_ = false;
  char in_[256];  // input not yet told to be an answer or a key
  int inLength_ = 0;
  long pendingSince_ = 0;
  int columns_ = 0, rows_ = 0;
  bool hookAdded_ = false;
  const char* reason_ = "";
};

TerminalScreen Screen;

}  // namespace

Presenter& TerminalPresenter() { return Screen; }
