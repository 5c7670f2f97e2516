#include "device/graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "device/font8x8.h"
#include "device/framebuffer.h"
#include "device/images.h"
#include "runtime/runerror.h"

namespace {

constexpr int MaxWidth = 1024, MaxHeight = 768;
constexpr int DriverSlots = 11, ModeSlots = 16, FontSlots = 5;
constexpr std::size_t MaxDriverFile = 4096;

struct ModeInfo {
  bool Valid;
  std::int16_t Width, Height;
  std::uint16_t Colors;
};

struct ClipRect {
  int X1, Y1, X2, Y2;
};

// Registered drivers and fonts. A driver's mode table is copied; a font stays
// in its image, which the caller keeps alive (the linked images are constant).
ModeInfo DriverModes[DriverSlots][ModeSlots];
bool DriverKnown[DriverSlots];
FontImage Fonts[FontSlots];
bool FontKnown[FontSlots];

bool Active = false;
std::int16_t Driver = 0, Mode = 0, Width = 0, Height = 0;
std::uint16_t Colors = 0;
// Only the first Width * Height are the screen; nothing reads past them.
std::uint8_t Pixels[MaxWidth * MaxHeight];
std::int16_t LastError = grOk;

ClipRect View{0, 0, 0, 0};  // absolute corners of the viewport
bool ViewClip = true;
std::uint8_t Color = 0;
std::uint16_t FillPattern = SolidFill;
std::uint8_t FillColor = 0;
TextSettingsType Text{DefaultFont, HorizDir, 1, LeftText, TopText};

void (*ModeListener)(bool) = nullptr;

constinit DrawnText Texts[MaxDrawnTexts] = {};
int TextCount = 0;
// As announced; Background (zero) for a colour other than 0 means not announced.
ColorRole Roles[256];

std::uint8_t DriverFile[MaxDriverFile + 1];

// Constant font images that passed their check, with what it found: the same
// bytes pass again. The linked fonts are registered twice at start-up, and
// their checksums were most of it. Not cleared by InitGraphDevice: an image
// stays good whatever the device forgets.
struct CheckedFont {
  const std::uint8_t* Image;
  std::size_t Size;
  FontImage Font;
};
constexpr int MaxCheckedFonts = 8;
CheckedFont CheckedFonts[MaxCheckedFonts];
int CheckedFontCount = 0;

constexpr std::uint8_t SlashPattern[8] = {
    0b00000011, 0b00000110, 0b00001100, 0b00011000,
    0b00110000, 0b01100000, 0b11000000, 0b10000001,
};

void Notify(bool graphicsActive) {
  if (ModeListener != nullptr) ModeListener(graphicsActive);
}

void RequireGraphics() {
  if (!Active) StopProgram(1, "BGI Error: Graphics not initialized (use InitGraph)", true);
}

void ResetSettings() {
  View = {0, 0, Width - 1, Height - 1};
  ViewClip = true;
  Color = static_cast<std::uint8_t>(Colors - 1);
  FillPattern = SolidFill;
  FillColor = Color;
  Text = {DefaultFont, HorizDir, 1, LeftText, TopText};
}

void EnterMode(std::int16_t driver, std::int16_t mode) {
  const ModeInfo& m = DriverModes[driver][mode];
  Driver = driver;
  Mode = mode;
  Width = m.Width;
  Height = m.Height;
  Colors = m.Colors;
  Active = true;
  // The screen's share alone: a small mode so never clears, nor maps in, the
  // pages of the largest.
  std::memset(Pixels, 0, static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
  TextCount = 0;
  ResetSettings();
  Notify(true);
}

bool ModeExists(std::int16_t driver, std::int16_t mode) {
  return driver >= 1 && driver < DriverSlots && mode >= 0 && mode < ModeSlots &&
         DriverModes[driver][mode].Valid;
}

void InstallDriver(const DriverImage& image) {
  for (int i = 0; i < image.DriverCount; ++i) {
    std::uint16_t d = image.Drivers[i];
    for (ModeInfo& m : DriverModes[d]) m = {};
    DriverKnown[d] = true;
  }
  for (int i = 0; i < image.ModeCount; ++i) {
    const ImageMode& m = image.Modes[i];
    DriverModes[m.Driver][m.Mode] = {true, static_cast<std::int16_t>(m.Width),
                                     static_cast<std::int16_t>(m.Height), m.Colors};
  }
}

std::int16_t LoadDriverFile(std::int16_t driver, const ShortString& path) {
  ShortString name = path;
  if (!name.Empty() && name[name.Size() - 1] != '/') name.Append('/');
  name.Append(DriverFileName(driver));
  // Without waiting: a FIFO there would hold the run until some writer came.
  // Only a regular file is a driver file; a FIFO or a device is none.
  int fd = ::open(name.CStr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return grFileNotFound;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return grFileNotFound;
  }
  std::size_t size = 0;
  bool failed = false;
  while (size < sizeof DriverFile) {
    ssize_t n = ::read(fd, DriverFile + size, sizeof DriverFile - size);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return grIOerror;
  if (size > MaxDriverFile) return grInvalidDriver;
  DriverImage image;
  std::int16_t result = CheckDriverImage(DriverFile, size, image);
  if (result != grOk) return result;
  bool serves = false;
  for (int i = 0; i < image.DriverCount; ++i) serves = serves || image.Drivers[i] == driver;
  if (!serves) return grInvalidDriver;
  InstallDriver(image);
  return grOk;
}

// The clipping rectangle in absolute coordinates: the viewport, or the
// screen when clipping is off.
ClipRect Clip() { return ViewClip ? View : ClipRect{0, 0, Width - 1, Height - 1}; }

inline void Plot(const ClipRect& c, int x, int y, std::uint8_t color) {
  if (x >= c.X1 && x <= c.X2 && y >= c.Y1 && y <= c.Y2) Pixels[y * Width + x] = color;
}

// Runs in the histogram's hot loop (one vertical line per bin): straight
// lines are clipped as spans, the rest per pixel.
void AbsLine(int x1, int y1, int x2, int y2) {
  const ClipRect c = Clip();
  // Always step from the same end, so a line drawn either way sets the same pixels.
  if (x1 > x2 || (x1 == x2 && y1 > y2)) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (x1 == x2) {
    if (x1 < c.X1 || x1 > c.X2) return;
    int top = std::max(y1, c.Y1), bottom = std::min(y2, c.Y2);
    for (int y = top; y <= bottom; ++y) Pixels[y * Width + x1] = Color;
    return;
  }
  if (y1 == y2) {
    if (y1 < c.Y1 || y1 > c.Y2) return;
    int left = std::max(x1, c.X1), right = std::min(x2, c.X2);
    if (left <= right) std::memset(Pixels + y1 * Width + left, Color, static_cast<std::size_t>(right - left + 1));
    return;
  }
  if (x2 < c.X1 || x1 > c.X2 || std::max(y1, y2) < c.Y1 || std::min(y1, y2) > c.Y2) return;
  int dx = x2 - x1, dy = y2 > y1 ? y2 - y1 : y1 - y2, sy = y2 > y1 ? 1 : -1;
  if (dx >= dy) {
    int err = 2 * dy - dx;
    for (int x = x1, y = y1; x <= x2; ++x) {
      Plot(c, x, y, Color);
      if (err > 0) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
    }
  } else {
    int err = 2 * dx - dy;
    for (int y = y1, x = x1, n = 0; n <= dy; ++n, y += sy) {
      Plot(c, x, y, Color);
      if (err > 0) {
        ++x;
        err -= 2 * dy;
      }
      err += 2 * dx;
    }
  }
}

bool PatternBit(int x, int y) {
  switch (FillPattern) {
    case EmptyFill:
      return false;
    case SlashFill:
      return (SlashPattern[y & 7] >> (7 - (x & 7))) & 1;
    default:
      return true;
  }
}

void FillRect(int x1, int y1, int x2, int y2) {
  const ClipRect c = Clip();
  int left = std::max(x1, c.X1), right = std::min(x2, c.X2);
  int top = std::max(y1, c.Y1), bottom = std::min(y2, c.Y2);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) Pixels[y * Width + x] = PatternBit(x, y) ? FillColor : 0;
}

// Stroked-font units to pixels: half a unit a pixel at size 1, rounded half
// away from zero.
int Scale(int units) {
  int n = units * Text.CharSize;
  return n >= 0 ? (n + 1) / 2 : -((-n + 1) / 2);
}

const FontImage* StrokedFont() { return Text.Font != DefaultFont ? &Fonts[Text.Font] : nullptr; }

int StrokedUnits(const FontImage& f, std::string_view text) {
  int units = 0;
  for (unsigned char ch : text) {
    int i = ch - f.FirstChar;
    if (i < 0 || i >= f.CharCount) continue;
    ImageGlyph g = GlyphOf(f, i);
    units += g.Right - g.Left;
  }
  return units;
}

int PixelWidth(std::string_view text) {
  const FontImage* f = StrokedFont();
  if (f == nullptr) return 8 * Text.CharSize * static_cast<int>(text.size());
  return Scale(StrokedUnits(*f, text));
}

int PixelHeight() {
  const FontImage* f = StrokedFont();
  if (f == nullptr) return 8 * Text.CharSize;
  return Scale(f->Baseline - f->Top);
}

void BitmapText(int x, int y, std::string_view text) {
  const ClipRect c = Clip();
  const int s = Text.CharSize, cell = 8 * s;
  const bool vertical = Text.Direction == VertDir;
  const int bottom = y + cell * static_cast<int>(text.size()) - 1;
  int i = 0;
  for (unsigned char ch : text) {
    const std::uint8_t* rows = Glyph8x8(ch);
    for (int gy = 0; gy < 8; ++gy)
      for (int gx = 0; gx < 8; ++gx) {
        if (((rows[gy] >> (7 - gx)) & 1) == 0) continue;
        // Vertical text turns a quarter counter-clockwise: the glyph's top
        // faces left and its first column lies at the bottom of its cell.
        int px = vertical ? x - cell + gy * s : x + i * cell + gx * s;
        int py = vertical ? bottom - i * cell - gx * s - (s - 1) : y + gy * s;
        for (int by = 0; by < s; ++by)
          for (int bx = 0; bx < s; ++bx) Plot(c, px + bx, py + by, Color);
      }
    ++i;
  }
}

void StrokedText(const FontImage& f, int x, int y, std::string_view text) {
  const bool vertical = Text.Direction == VertDir;
  const int bottom = y + Scale(StrokedUnits(f, text)) - 1;
  int pen = 0;
  for (unsigned char ch : text) {
    int i = ch - f.FirstChar;
    if (i < 0 || i >= f.CharCount) continue;
    ImageGlyph g = GlyphOf(f, i);
    bool down = false;
    int lastX = 0, lastY = 0;
    for (int p = g.First; p < g.First + g.Count; ++p) {
      auto gx = static_cast<std::int8_t>(f.Points[2 * p]);
      auto gy = static_cast<std::int8_t>(f.Points[2 * p + 1]);
      if (gx == PenUp) {
        down = false;
        continue;
      }
      int along = Scale(pen + gx - g.Left), across = Scale(gy - f.Top);
      int sx = vertical ? x + across : x + along;
      int sy = vertical ? bottom - along : y + across;
      if (down) AbsLine(lastX, lastY, sx, sy);
      else AbsLine(sx, sy, sx, sy);
      down = true;
      lastX = sx;
      lastY = sy;
    }
    pen += g.Right - g.Left;
  }
}

// Keeps the string drawn at (x, y) with its pixel box, unless the box lies
// wholly outside the clipping rectangle (nothing of it was drawn).
void RecordText(int x, int y, std::string_view text) {
  if (TextCount == MaxDrawnTexts || text.empty()) return;
  const int length = PixelWidth(text), height = PixelHeight();
  const FontImage* f = StrokedFont();
  // A stroked font's descenders reach below its capital height.
  const int across = f == nullptr ? height : height + (height + 1) / 2;
  int left, top, right, bottom;
  if (Text.Direction == HorizDir) {
    left = x;
    right = x + length - 1;
    top = y;
    bottom = y + across - 1;
  } else {
    left = f == nullptr ? x - height : x;
    right = left + across - 1;
    top = y;
    bottom = y + length - 1;
  }
  const ClipRect c = Clip();
  left = std::max(left, c.X1);
  top = std::max(top, c.Y1);
  right = std::min(right, c.X2);
  bottom = std::min(bottom, c.Y2);
  if (left > right || top > bottom) return;
  DrawnText& t = Texts[TextCount++];
  t.X = static_cast<std::int16_t>(x);
  t.Y = static_cast<std::int16_t>(y);
  t.Left = static_cast<std::int16_t>(left);
  t.Top = static_cast<std::int16_t>(top);
  t.Right = static_cast<std::int16_t>(right);
  t.Bottom = static_cast<std::int16_t>(bottom);
  t.Direction = Text.Direction;
  t.Color = Color;
  t.Text = ShortString(text);
}

std::int16_t InstallFont(const FontImage& f) {
  Fonts[f.Font] = f;
  FontKnown[f.Font] = true;
  return static_cast<std::int16_t>(f.Font);
}

}  // namespace

void InitGraphDevice() {
  for (auto& modes : DriverModes)
    for (ModeInfo& m : modes) m = {};
  for (bool& k : DriverKnown) k = false;
  for (FontImage& f : Fonts) f = {};
  for (bool& k : FontKnown) k = false;
  Active = false;
  Driver = Mode = Width = Height = 0;
  Colors = 0;
  LastError = grOk;
  View = {0, 0, 0, 0};
  ViewClip = true;
  Color = 0;
  FillPattern = SolidFill;
  FillColor = 0;
  Text = {DefaultFont, HorizDir, 1, LeftText, TopText};
  TextCount = 0;
  for (ColorRole& r : Roles) r = ColorRole::Background;
}

const char* DriverFileName(std::int16_t driver) {
  switch (driver) {
    case CGA:
    case MCGA:
      return "cga.vhd";
    case EGA:
    case EGA64:
    case EGAMono:
    case VGA:
      return "egavga.vhd";
    case IBM8514:
      return "ibm8514.vhd";
    case HercMono:
      return "herc.vhd";
    case ATT400:
      return "att400.vhd";
    case PC3270:
      return "pc3270.vhd";
    default:
      return "";
  }
}

std::int16_t RegisterBGIdriver(const std::uint8_t* image, std::size_t size) {
  DriverImage d;
  std::int16_t result = CheckDriverImage(image, size, d);
  if (result != grOk) {
    LastError = result;
    return result;
  }
  InstallDriver(d);
  return static_cast<std::int16_t>(d.Drivers[0]);
}

std::int16_t RegisterBGIfont(const std::uint8_t* image, std::size_t size) {
  FontImage f;
  std::int16_t result = CheckFontImage(image, size, f);
  if (result != grOk) {
    LastError = result;
    return result;
  }
  return InstallFont(f);
}

std::int16_t RegisterConstantBGIfont(const std::uint8_t* image, std::size_t size) {
  for (int i = 0; i < CheckedFontCount; ++i)
    if (CheckedFonts[i].Image == image && CheckedFonts[i].Size == size) return InstallFont(CheckedFonts[i].Font);
  FontImage f;
  std::int16_t result = CheckFontImage(image, size, f);
  if (result != grOk) {
    LastError = result;
    return result;
  }
  if (CheckedFontCount < MaxCheckedFonts) CheckedFonts[CheckedFontCount++] = {image, size, f};
  return InstallFont(f);
}

void InitGraph(std::int16_t& driver, std::int16_t& mode, const ShortString& path) {
  if (driver == Detect) {
    driver = VGA;
    mode = 2;
  }
  std::int16_t result = grOk;
  if (driver < 1 || driver >= DriverSlots) result = grInvalidDriver;
  else if (!DriverKnown[driver]) result = LoadDriverFile(driver, path);
  if (result == grOk && !ModeExists(driver, mode)) result = grInvalidMode;
  if (result != grOk) {
    if (Active) {
      Active = false;
      Notify(false);
    }
    driver = result;
    LastError = result;
    return;
  }
  LastError = grOk;
  EnterMode(driver, mode);
}

std::int16_t GraphResult() {
  std::int16_t result = LastError;
  LastError = grOk;
  return result;
}

std::int16_t GetGraphMode() {
  if (!Active) {
    LastError = grNoInitGraph;
    return grNoInitGraph;
  }
  return Mode;
}

void SetGraphMode(std::int16_t mode) {
  if (!Active) {
    LastError = grNoInitGraph;
    return;
  }
  if (!ModeExists(Driver, mode)) {
    LastError = grInvalidMode;
    return;
  }
  EnterMode(Driver, mode);
}

void CloseGraph() {
  if (!Active) {
    LastError = grNoInitGraph;
    return;
  }
  Active = false;
  Notify(false);
}

std::int16_t GetMaxX() {
  RequireGraphics();
  return static_cast<std::int16_t>(Width - 1);
}

std::int16_t GetMaxY() {
  RequireGraphics();
  return static_cast<std::int16_t>(Height - 1);
}

void SetColor(std::uint16_t color) {
  RequireGraphics();
  Color = static_cast<std::uint8_t>(color);
}

std::uint16_t GetColor() {
  RequireGraphics();
  return Color;
}

void SetFillStyle(std::uint16_t pattern, std::uint16_t color) {
  RequireGraphics();
  if (pattern != EmptyFill && pattern != SolidFill && pattern != SlashFill) {
    LastError = grError;
    return;
  }
  FillPattern = pattern;
  FillColor = static_cast<std::uint8_t>(color);
}

void SetViewPort(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, bool clip) {
  RequireGraphics();
  if (x1 < 0 || y1 < 0 || x2 >= Width || y2 >= Height || x1 > x2 || y1 > y2) {
    LastError = grError;
    return;
  }
  View = {x1, y1, x2, y2};
  ViewClip = clip;
}

void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  RequireGraphics();
  AbsLine(View.X1 + x1, View.Y1 + y1, View.X1 + x2, View.Y1 + y2);
}

void Bar3D(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint16_t depth,
           bool top) {
  RequireGraphics();
  int left = View.X1 + std::min(x1, x2), right = View.X1 + std::max(x1, x2);
  int upper = View.Y1 + std::min(y1, y2), lower = View.Y1 + std::max(y1, y2);
  FillRect(left, upper, right, lower);
  AbsLine(left, upper, right, upper);
  AbsLine(right, upper, right, lower);
  AbsLine(right, lower, left, lower);
  AbsLine(left, lower, left, upper);
  if (depth == 0) return;
  // The side and top of the block recede up and to the right.
  int dx = depth, dy = depth * 3 / 4;
  AbsLine(right, lower, right + dx, lower - dy);
  AbsLine(right + dx, lower - dy, right + dx, upper - dy);
  if (top) {
    AbsLine(right, upper, right + dx, upper - dy);
    AbsLine(left, upper, left + dx, upper - dy);
    AbsLine(left + dx, upper - dy, right + dx, upper - dy);
  }
}

void GetTextSettings(TextSettingsType& settings) {
  RequireGraphics();
  settings = Text;
}

void SetTextStyle(std::uint16_t font, std::uint16_t direction, std::uint16_t charSize) {
  RequireGraphics();
  if (font >= FontSlots) {
    LastError = grInvalidFontNum;
    return;
  }
  if (font != DefaultFont && !FontKnown[font]) {
    LastError = grFontNotFound;
    font = DefaultFont;
  }
  Text.Font = font;
  Text.Direction = direction == HorizDir ? HorizDir : VertDir;
  Text.CharSize = charSize < 1 ? 1 : charSize > 10 ? 10 : charSize;
}

void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text) {
  RequireGraphics();
  const FontImage* f = StrokedFont();
  RecordText(View.X1 + x, View.Y1 + y, text);
  if (f == nullptr) BitmapText(View.X1 + x, View.Y1 + y, text);
  else StrokedText(*f, View.X1 + x, View.Y1 + y, text);
}

std::uint16_t TextWidth(std::string_view text) {
  RequireGraphics();
  return static_cast<std::uint16_t>(PixelWidth(text));
}

std::uint16_t TextHeight(std::string_view) {
  RequireGraphics();
  return static_cast<std::uint16_t>(PixelHeight());
}

FrameView CurrentFrame() {
  if (!Active) return {0, 0, 0, nullptr};
  return {Width, Height, Colors, Pixels};
}

void SetModeListener(void (*onModeChange)(bool graphicsActive)) { ModeListener = onModeChange; }

int DrawnTextCount() { return Active ? TextCount : 0; }
const DrawnText* DrawnTexts() { return Texts; }

void SetColorRole(std::uint8_t color, ColorRole role) {
  if (color != 0) Roles[color] = role;
}
ColorRole ColorRoleOf(std::uint8_t color) {
  if (color == 0) return ColorRole::Background;
  return Roles[color] == ColorRole::Background ? ColorRole::Unknown : Roles[color];
}
