// The graphics screen in an SDL window: the whole desktop by default, the
// picture in the 4:3 shape of the display it was made for (a 640x200 mode is
// not squashed), nearest-neighbour scaling, black borders.
#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "device/presenter.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/runerror.h"

// Last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <SDL_syswm.h>

namespace {

constexpr int MaxPixels = 1024 * 768;
std::uint32_t Pixels[MaxPixels];  // the picture in the texture's XRGB format

// Exit code and line when the connection to the X display ends under the
// window (the server gone, the client killed).
constexpr int DisplayLostCode = 8;
constexpr const char* DisplayLostLine = "velhist: the connection to the window's display was lost";

// The window destroyed from outside: its requests fail from then on, and the
// key wait ends as it does when the window is closed.
bool WindowGone = false;
// The connection gone: nothing may be sent on it any more, not even to
// close the window.
bool ConnectionLost = false;

// Xlib's own handlers print the failed request and end the process with
// exit code 1, past the stop hooks, the terminal still in raw mode. A request
// on a window that is no more is the window's loss; it is noted, and the key
// wait ends. Other failed requests leave the window as it is.
int OnDisplayError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) WindowGone = true;
  return 0;
}

// Xlib ends the process when this returns, so it does not: the run stops,
// terminal restored, with its own code.
int OnConnectionLost(Display*) {
  ConnectionLost = true;
  StopProgram(DisplayLostCode, DisplayLostLine, false);
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The windowed size: the 4:3 shape at the largest whole multiple of the mode's
// width that fits the desktop, so square-pixel modes are scaled exactly.
void WindowedSize(int modeWidth, int& width, int& height) {
  SDL_Rect usable{0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(0, &usable);
  int factor = 1;
  while ((factor + 1) * modeWidth <= usable.w && (factor + 1) * modeWidth * 3 / 4 <= usable.h) ++factor;
  width = factor * modeWidth;
  height = width * 3 / 4;
}

class Window final : public Presenter {
 public:
  bool Show(const Picture& picture) override {
    FpTrapsOff guard;
    const FrameView& frame = picture.Frame;
    if (static_cast<long>(frame.Width) * frame.Height > MaxPixels) {
      std::snprintf(reason_, sizeof reason_, "the screen is too large");
      return false;
    }
    WindowGone = false;
    if (window_ == nullptr && !Open(frame)) {
      Close();
      return false;
    }
    if (texture_ == nullptr || textureWidth_ != frame.Width || textureHeight_ != frame.Height) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, frame.Width,
                                   frame.Height);
      if (texture_ == nullptr) {
        std::snprintf(reason_, sizeof reason_, "%s", SDL_GetError());
        Close();
        return false;
      }
      textureWidth_ = frame.Width;
      textureHeight_ = frame.Height;
    }
    const long count = static_cast<long>(frame.Width) * frame.Height;
    for (long i = 0; i < count; ++i) Pixels[i] = picture.Rgb[frame.Pixels[i]];
    SDL_UpdateTexture(texture_, nullptr, Pixels, frame.Width * 4);
    Draw();
    return true;
  }

  void WaitKey() override {
    for (;;) {
      {
        FpTrapsOff guard;
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 40)) {
          do {
            if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) return;
            if (event.type == SDL_WINDOWEVENT) {
              if (event.window.event == SDL_WINDOWEVENT_CLOSE) return;
              if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                Draw();
            }
          } while (SDL_PollEvent(&event));
        }
        // A window destroyed from outside may send nothing that SDL passes
        // on: a question about it, answered or refused (OnDisplayError),
        // finds it gone.
        AskAfterWindow();
      }
      if (WindowGone) return;
      if (PollConsoleKey(0)) return;
    }
  }

  void AskAfterWindow() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XWindowAttributes attributes;
    XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes);
  }

  void Close() override {
    FpTrapsOff guard;
    if (ConnectionLost) {
      texture_ = nullptr;
      renderer_ = nullptr;
      window_ = nullptr;
      videoStarted_ = false;
      return;
    }
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    videoStarted_ = false;
  }

  const char* Reason() const override { return reason_; }

  void SetWindowed(bool windowed) { windowed_ = windowed; }

 private:
  bool Open(const FrameView& frame) {
    if (!hookAdded_) {
      AddStopHook(CloseOnStop, false);
      hookAdded_ = true;
    }
    // The program keeps its own SIGINT and SIGTERM handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // Before the video subsystem starts: it keeps the handler it finds, calls
    // it from its own and puts it back when it ends, while the last failures
    // of requests on a window destroyed from outside may still come in.
    XSetErrorHandler(OnDisplayError);
    XSetIOErrorHandler(OnConnectionLost);
    // Unless told otherwise, only a display the environment names is tried:
    // probing for others prints their complaints on standard error, and some
    // of them start without showing anything anywhere.
    if (Set("SDL_VIDEODRIVER")) {
      if (!StartVideo(nullptr)) return false;
    } else {
      const bool x11 = Set("DISPLAY");
      const bool wayland = Set("WAYLAND_DISPLAY");
      if (!x11 && !wayland) {
        std::snprintf(reason_, sizeof reason_, "neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
      }
      const bool waylandThere = wayland && WaylandSocketThere();
      if (!waylandThere && !x11) return false;  // the reason says where the socket is missing
      if (!(waylandThere && StartVideo("wayland")) && !(x11 && StartVideo("x11"))) return false;
    }
    // Full screen, the window is made as large as the desktop and placed on
    // it: without a window manager nobody else resizes it, and SDL would
    // draw for the desktop's size into a smaller window.
    SDL_Rect place{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1024, 768};
    Uint32 flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (windowed_) {
      WindowedSize(frame.Width, place.w, place.h);
      flags = SDL_WINDOW_RESIZABLE;
    } else {
      SDL_GetDisplayBounds(0, &place);
    }
    window_ = SDL_CreateWindow("velhist", place.x, place.y, place.w, place.h, flags);
    if (window_ == nullptr) {
      std::snprintf(reason_, sizeof reason_, "%s", SDL_GetError());
      return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
      std::snprintf(reason_, sizeof reason_, "%s", SDL_GetError());
      return false;
    }
    if (!windowed_) SDL_ShowCursor(SDL_DISABLE);
    SDL_RaiseWindow(window_);
    return true;
  }

  // driver: the one video driver to start, or nullptr for SDL's own choice.
  bool StartVideo(const char* driver) {
    if (driver != nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::snprintf(reason_, sizeof reason_, "%s", SDL_GetError());
      return false;
    }
    videoStarted_ = true;
    return true;
  }

  // A Wayland display is a socket: WAYLAND_DISPLAY itself when it is a path,
  // else that name in XDG_RUNTIME_DIR. A stale name is refused here, before
  // the display library complains on standard error.
  bool WaylandSocketThere() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    char path[4096];
    if (name[0] == '/') {
      std::snprintf(path, sizeof path, "%s", name);
    } else if (folder == nullptr || folder[0] == '\0') {
      std::snprintf(reason_, sizeof reason_, "WAYLAND_DISPLAY is %.120s, but XDG_RUNTIME_DIR is not set", name);
      return false;
    } else {
      std::snprintf(path, sizeof path, "%s/%s", folder, name);
    }
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISSOCK(status.st_mode)) {
      std::snprintf(reason_, sizeof reason_, "no Wayland display at %.160s", path);
      return false;
    }
    return true;
  }

  // The largest 4:3 area of the window, centred.
  void Draw() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    SDL_Rect area{0, 0, width, width * 3 / 4};
    if (area.h > height) {
      area.h = height;
      area.w = height * 4 / 3;
    }
    area.x = (width - area.w) / 2;
    area.y = (height - area.h) / 2;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &area);
    SDL_RenderPresent(renderer_);
  }

  static void CloseOnStop();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  bool windowed_ = false;
  bool videoStarted_ = false;
  bool hookAdded_ = false;
  char reason_[200] = "";
};

Window TheWindow;

void Window::CloseOnStop() { TheWindow.Close(); }

}  // namespace

Presenter& WindowPresenter(bool windowed) {
  TheWindow.SetWindowed(windowed);
  return TheWindow;
}
