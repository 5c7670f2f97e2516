#include "plot/draw.h"

#include <algorithm>
#include <limits>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "plot/axis.h"
#include "plot/frame.h"
#include "plot/scan.h"
#include "plot/series.h"
#include "plot/settings.h"

namespace {
constexpr std::int32_t Int16Lowest = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t Int16Highest = std::numeric_limits<std::int16_t>::max();

std::int16_t Clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, Int16Lowest, Int16Highest));
}

void PlotViewPort() {
  SetViewPort(Low16(PlotLeft() + 1), Low16(PlotTop() + 1), Low16(PlotRight() - 1),
              Low16(PlotBottom() - 1), true);
}

void ScreenViewPort() { SetViewPort(0, 0, GetMaxX(), GetMaxY(), true); }

// Cuts the segment to the square of 16-bit coordinates (the device's whole
// coordinate space, far beyond any viewport) so that no end point wraps and
// the slope is kept. False when nothing of it lies in that square.
bool ClipTo16Bits(std::int32_t& x1, std::int32_t& y1, std::int32_t& x2, std::int32_t& y2) {
  const Extended dx = Extended(x2) - x1, dy = Extended(y2) - y1;
  Extended t0 = 0, t1 = 1;
  // For each edge: p * t <= q keeps the point inside.
  const Extended p[4] = {-dx, dx, -dy, dy};
  const Extended q[4] = {Extended(x1) - Int16Lowest, Int16Highest - Extended(x1),
                         Extended(y1) - Int16Lowest, Int16Highest - Extended(y1)};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const Extended t = q[k] / p[k];
    if (p[k] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 > t1) return false;
  const std::int32_t ox = x1, oy = y1;
  if (t1 < 1) {
    x2 = RoundEven(ox + t1 * dx);
    y2 = RoundEven(oy + t1 * dy);
  }
  if (t0 > 0) {
    x1 = RoundEven(ox + t0 * dx);
    y1 = RoundEven(oy + t0 * dy);
  }
  return true;
}
}  // namespace

void WorldToPixel(Extended x, Extended y, std::int32_t& px, std::int32_t& py) {
  px = RoundEven((x - XMin()) * XScale());
  // The offset is PlotBottom - PlotTop, two rows more than PlotHeight, so the
  // axis base lies one row below the frame's bottom line. The sum is kept in
  // 32 bits, saturating rather than overflowing.
  const std::int64_t row =
      std::int64_t(PlotBottom()) - PlotTop() + RoundEven((YMin() - y) * YScale());
  py = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      row, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void PlotBars(const void* series, std::uint16_t first, std::uint16_t last) {
  // The scans count records with a signed 16-bit index.
  if (!XRangeFixed()) ScanXRange(series, static_cast<std::int16_t>(first), static_cast<std::int16_t>(last));
  if (!YRangeFixed()) ScanYRange(series, static_cast<std::int16_t>(first), static_cast<std::int16_t>(last));
  DrawFrame();
  const std::uint16_t savedColor = GetColor();
  PlotViewPort();
  SetFillStyle(SlashFill, BarFillColor());
  // The series is the area that frames and overlaid lines stand out from.
  SetColorRole(static_cast<std::uint8_t>(BarColor()), ColorRole::Area);
  if (!BarsAsLines()) SetColorRole(static_cast<std::uint8_t>(BarFillColor()), ColorRole::Area);
  for (std::int32_t i = first; i < std::int32_t(last); ++i) {
    std::int32_t px1, py1, px2, py2;
    WorldToPixel(FieldValue(series, i, 1), FieldValue(series, i, 2), px1, py1);
    WorldToPixel(FieldValue(series, i + 1, 1), YMin(), px2, py2);
    SetColor(BarColor());
    // Vertical lines and upright bars keep their shape when their corners
    // are clamped to 16 bits.
    if (BarsAsLines())
      Line(Clamp16(px1), Clamp16(py2), Clamp16(px1), Clamp16(py1));
    else
      Bar3D(Clamp16(px1), Clamp16(py1), Clamp16(px2), Clamp16(py2), 0, false);
  }
  ScreenViewPort();
  SetColor(savedColor);
}

void DrawSegment(Extended x1, Extended y1, Extended x2, Extended y2) {
  std::int32_t px1, py1, px2, py2;
  WorldToPixel(x1, y1, px1, py1);
  WorldToPixel(x2, y2, px2, py2);
  SetColorRole(static_cast<std::uint8_t>(GetColor()), ColorRole::Line);
  PlotViewPort();
  if (ClipTo16Bits(px1, py1, px2, py2))
    Line(static_cast<std::int16_t>(px1), static_cast<std::int16_t>(py1),
         static_cast<std::int16_t>(px2), static_cast<std::int16_t>(py2));
  ScreenViewPort();
}
