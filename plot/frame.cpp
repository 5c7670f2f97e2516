#include "plot/frame.h"

#include <algorithm>
#include <string_view>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "plot/axis.h"
#include "plot/graphmode.h"
#include "plot/settings.h"
#include "runtime/float48.h"
#include "runtime/formatreal.h"

namespace {
std::int16_t WinLeftPx = 0, WinRightPx = 0, WinTopPx = 0, WinBottomPx = 0;
std::int16_t Left = 0, Right = 0, Top = 0, Bottom = 0, Width = 0, Height = 0;
Extended XPixels = 0, YPixels = 0;

constexpr std::string_view LabelRoomText = "MMMMMMMMMMMMMMMMMMMMM";

// v / 2 rounded toward minus infinity (an arithmetic shift, not the
// truncating division).
constexpr std::int32_t Half(std::int32_t v) { return v >> 1; }

std::int32_t Width32(std::string_view text) { return TextWidth(text); }
std::int32_t Height32(std::string_view text) { return TextHeight(text); }

std::int32_t LabelRoom(std::uint16_t labelWidth) {
  return Width32(LabelRoomText.substr(0, std::min<std::size_t>(labelWidth, LabelRoomText.size())));
}

std::int16_t WindowPixel(const Float48& fraction, std::int16_t maxCoordinate) {
  return Low16(RoundEven(ToExtended(fraction) * maxCoordinate));
}
}  // namespace

void ComputeWindowPixels() {
  WinLeftPx = WindowPixel(WinLeftFraction(), GetMaxX());
  WinRightPx = WindowPixel(WinRightFraction(), GetMaxX());
  WinTopPx = WindowPixel(WinTopFraction(), GetMaxY());
  WinBottomPx = WindowPixel(WinBottomFraction(), GetMaxY());
}

void DrawFrame() {
  if (GraphicsNotReady()) OpenGraphics();
  const std::uint16_t savedColor = GetColor();
  ComputeWindowPixels();

  // Top and bottom margins are measured in the entry direction, the height of
  // the x labels' room and the y caption's column in vertical text.
  const std::int32_t topMargin = 2 * Height32("h");
  std::int32_t bottomMargin = Height32("h") + 4;
  TextSettingsType text;
  GetTextSettings(text);
  const std::uint16_t font = text.Font, direction = text.Direction, size = text.CharSize;
  SetTextStyle(font, VertDir, size);
  bottomMargin = bottomMargin + LabelRoom(XLabelWidth()) + 8;
  std::int32_t leftMargin = Width32("H");
  SetTextStyle(font, direction, size);
  leftMargin = leftMargin + LabelRoom(YLabelWidth()) + 8;

  Left = Low16(WinLeftPx + leftMargin);
  Right = Low16(WinRightPx - Width32("M"));
  Top = Low16(WinTopPx + topMargin);
  Bottom = Low16(WinBottomPx - bottomMargin);
  Width = Low16(Right - Left - 2);
  Height = Low16(Bottom - Top - 2);

  SetColor(FrameColor());
  SetColorRole(static_cast<std::uint8_t>(FrameColor()), ColorRole::Frame);
  Line(Left, Top, Right, Top);
  Line(Right, Top, Right, Bottom);
  Line(Right, Bottom, Left, Bottom);
  Line(Left, Bottom, Left, Top);

  const std::int32_t c = font != DefaultFont ? Height32("H") / 4 : 0;
  SetColor(CaptionColor());
  OutTextXY(Low16(Left + Half(Right - Left - Width32(XAxisName().View()))),
            Low16(WinBottomPx - Height32("H") - c), XAxisName().View());
  OutTextXY(Low16(Half(WinLeftPx + WinRightPx - Width32(TitleText().View()))), Low16(WinTopPx - c),
            TitleText().View());

  SetTextStyle(font, VertDir, size);
  const std::int32_t captionX = WinLeftPx - c + (font == DefaultFont ? Height32("M") : 0);
  OutTextXY(Low16(captionX), Low16(Top + Half(Bottom - Top - Width32(YAxisName().View()))),
            YAxisName().View());

  SetTextStyle(font, VertDir, size);
  DrawXTicks();
  SetTextStyle(font, HorizDir, size);
  DrawYTicks();
  SetColor(savedColor);
}

void DrawXTicks() {
  XPixels = Extended(Width) / XRange();
  Extended v = XMin();
  for (std::int32_t i = 0; i < std::int32_t(XTicks()) + 1; ++i) {
    const std::int16_t px = Low16(Left + RoundEven((v - XMin()) * XPixels) + 1);
    SetColor(FrameColor());
    Line(px, Bottom, px, Low16(Bottom + 4));
    const ShortString label = FormatReal(v, XLabelWidth(), XLabelDecimals());
    SetColor(TickLabelColor());
    OutTextXY(Low16(px + Half(Height32("M"))), Low16(Bottom + 6), label.View());
    v = v + XStep();  // accumulated, not recomputed from the index
  }
}

void DrawYTicks() {
  YPixels = Extended(Height) / YRange();
  Extended v = YMin();
  for (std::int32_t i = 0; i < std::int32_t(YTicks()) + 1; ++i) {
    const std::int16_t py = Low16(Bottom + RoundEven((YMin() - v) * YPixels) - 1);
    SetColor(FrameColor());
    Line(Left, py, Low16(Left - 4), py);
    const ShortString label = FormatReal(v, YLabelWidth(), YLabelDecimals());
    SetColor(TickLabelColor());
    OutTextXY(Low16(Left - Width32(label.View()) - 6), Low16(py - Half(Height32("M"))), label.View());
    v = v + YStep();
  }
}

const std::int16_t& WinLeft() { return WinLeftPx; }
const std::int16_t& WinRight() { return WinRightPx; }
const std::int16_t& WinTop() { return WinTopPx; }
const std::int16_t& WinBottom() { return WinBottomPx; }
const std::int16_t& PlotLeft() { return Left; }
const std::int16_t& PlotRight() { return Right; }
const std::int16_t& PlotTop() { return Top; }
const std::int16_t& PlotBottom() { return Bottom; }
const std::int16_t& PlotWidth() { return Width; }
const std::int16_t& PlotHeight() { return Height; }
const Extended& XScale() { return XPixels; }
const Extended& YScale() { return YPixels; }

namespace detail {
void ResetFrameState() {
  WinLeftPx = WinRightPx = WinTopPx = WinBottomPx = 0;
  Left = Right = Top = Bottom = Width = Height = 0;
  XPixels = YPixels = 0;
}
}  // namespace detail
