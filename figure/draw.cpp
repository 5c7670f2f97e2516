// The layout of the figure, in points, the same for every kind: the main
// panel above, the residual panel below it on the same x axis, the tick
// labels and captions around them, the legend and notes in the main panel's
// upper right corner (the 2D speed distribution leaves it empty). Built as a
// module of its own with the canvases: only a run that writes a figure loads
// the vector-graphics library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "figure/canvas.h"
#include "figure/figure.h"
#include "figure/nice.h"

namespace {

using figure::Anchor;
using figure::NiceStep;
using figure::Canvas;
using figure::Color;
using figure::Point;

constexpr Color Ink{0x22, 0x22, 0x22};
constexpr Color Grey{0x88, 0x88, 0x88};
// A light sky blue and a deep vermilion, after the Okabe-Ito set: told apart
// with any colour vision, and light against dark when printed in grey.
constexpr Color BarFill{0xbc, 0xdf, 0xf5};
constexpr Color BarEdge{0x1f, 0x5f, 0x8b};
constexpr Color Curve{0xc0, 0x4a, 0x00};

constexpr double TickFont = 7, LabelFont = 7.5, LegendFont = 6.5;
constexpr double TickLength = 3, LineWidth = 0.6;

// A power of a thousand that keeps the tick labels short: labels of up to
// five digits and steps down to 0.001 are written as they are.
int Exponent(double top, double step) {
  if (top >= 1e5) return 3 * static_cast<int>(std::floor(std::log10(top) / 3));
  if (step < 1e-3) return 3 * static_cast<int>(std::floor(std::log10(step) / 3));
  return 0;
}

std::string Superscript(int n) {
  static constexpr const char* Digits[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                           "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out = n < 0 ? "\u207b" : "";
  for (char c : std::to_string(std::abs(n))) out += Digits[c - '0'];
  return out;
}

struct Axis {
  double Low, High, Step;
  int Power;  // labels are value / 10^Power
  std::vector<double> Ticks;
  std::string Label(double value) const {
    const double shown = value / std::pow(10.0, Power);
    const double shownStep = Step / std::pow(10.0, Power);
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(shownStep) + 1e-9)));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(shown) < shownStep / 2 ? 0.0 : shown);
    return text;
  }
  std::string Caption(const std::string& caption) const {
    return Power == 0 ? caption : caption + " \u00d710" + Superscript(Power);
  }
};

Axis MakeAxis(double low, double high, double step) {
  Axis axis{low, high, step, Exponent(std::max(std::fabs(low), std::fabs(high)), step), {}};
  for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step) axis.Ticks.push_back(t);
  return axis;
}

struct Panel {
  double Left, Top, Width, Height;
  Axis X, Y;
  double Px(double x) const { return Left + (x - X.Low) / (X.High - X.Low) * Width; }
  double Py(double y) const { return Top + (1 - (y - Y.Low) / (Y.High - Y.Low)) * Height; }
};

void DrawYAxis(Canvas& c, const Panel& p) {
  for (double t : p.Y.Ticks) {
    const double y = p.Py(t);
    c.Polyline({{p.Left, y}, {p.Left + TickLength, y}}, Ink, LineWidth, 0);
    c.Text(p.Left - 2, y + TickFont * 0.35, p.Y.Label(t), TickFont, Anchor::End, false, Ink);
  }
}

void DrawXTicks(Canvas& c, const Panel& p, bool labels) {
  for (double t : p.X.Ticks) {
    const double x = p.Px(t);
    const double bottom = p.Top + p.Height;
    c.Polyline({{x, bottom}, {x, bottom - TickLength}}, Ink, LineWidth, 0);
    if (labels) c.Text(x, bottom + 2 + TickFont * 0.8, p.X.Label(t), TickFont, Anchor::Middle, false, Ink);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  lines.push_back(text.substr(from));
  return lines;
}

// A caption longer than room, in two lines: before its unit and the unit.
std::vector<std::string> CaptionLines(const std::string& caption, double room) {
  const std::size_t unit = caption.rfind(" (");
  if (figure::TextWidth(caption, LabelFont) <= room || unit == std::string::npos) return {caption};
  return {caption.substr(0, unit), caption.substr(unit + 1)};
}

double WidestLabel(const Axis& axis) {
  double widest = 0;
  for (double t : axis.Ticks) widest = std::max(widest, figure::TextWidth(axis.Label(t), TickFont));
  return widest;
}

void Draw(Canvas& c, double width, double height, const FigureContent& content) {
  // The y axes: the main one from 0 over the bars and the curve, the residual
  // one symmetric, at least to 3 and at most to 6 (points beyond stand at its
  // edge).
  double top = 0;
  for (const FigureBar& bar : content.Bars) top = std::max(top, bar.Height);
  for (double y : content.CurveY) top = std::max(top, y);
  if (!(top > 0)) top = 1;
  const double yStep = NiceStep(top * 1.1, 4);
  const Axis y = MakeAxis(0, std::ceil(top * 1.1 / yStep) * yStep, yStep);
  double most = 3;
  for (double r : content.ResidualY) most = std::max(most, std::fabs(r));
  const double reach = std::min(6.0, std::ceil(most));
  const Axis r = MakeAxis(-reach, reach, 2);
  const double xMax = content.XMax > 0 ? content.XMax : 1;
  const Axis x = MakeAxis(0, xMax, NiceStep(xMax, 5));

  // Room on the right for half of the last x label, which is centred on the
  // frame's edge.
  const double right = std::max(6.0, figure::TextWidth(x.Label(x.Ticks.back()), TickFont) / 2 + 2);
  const double gap = 4, topMargin = 5;
  const double bottom = 2 + TickFont + 4 + LabelFont + 4;
  const double plotHeight = height - topMargin - bottom - gap;
  const double residualHeight = plotHeight * 0.27;
  const std::vector<std::string> yCaption = CaptionLines(y.Caption(content.YLabel), plotHeight - residualHeight);
  const double captionWidth = LabelFont * 1.2 * static_cast<double>(yCaption.size());
  const double left = std::max(WidestLabel(y), WidestLabel(r)) + 4 + captionWidth + 2;
  Panel main{left, topMargin, width - left - right, plotHeight - residualHeight, x, y};
  Panel residual{left, topMargin + main.Height + gap, main.Width, residualHeight, x, r};

  // The main panel: bars, the curve, the frame.
  c.BeginClip(main.Left, main.Top, main.Width, main.Height);
  for (const FigureBar& bar : content.Bars) {
    if (!(bar.Height > 0)) continue;
    const double x0 = main.Px(bar.Low), x1 = main.Px(bar.High), y0 = main.Py(bar.Height);
    c.Rect(x0, y0, x1 - x0, main.Py(0) - y0, &BarFill, &BarEdge, 0.3);
  }
  std::vector<Point> curve;
  for (std::size_t i = 0; i < content.CurveX.size(); ++i)
    curve.push_back({main.Px(content.CurveX[i]), main.Py(content.CurveY[i])});
  c.Polyline(curve, Curve, 1.2, 0);
  c.EndClip();
  c.Rect(main.Left, main.Top, main.Width, main.Height, nullptr, &Ink, LineWidth);
  DrawYAxis(c, main);
  DrawXTicks(c, main, false);

  // The residual panel: the 0 line, dashed lines at +-2, a dot a bar.
  c.BeginClip(residual.Left, residual.Top, residual.Width, residual.Height);
  c.Polyline({{residual.Left, residual.Py(0)}, {residual.Left + residual.Width, residual.Py(0)}}, Grey, LineWidth, 0);
  for (double level : {-2.0, 2.0})
    c.Polyline({{residual.Left, residual.Py(level)}, {residual.Left + residual.Width, residual.Py(level)}}, Grey,
               LineWidth, 1.5);
  c.EndClip();
  for (std::size_t i = 0; i < content.ResidualX.size(); ++i) {
    if (content.ResidualX[i] > xMax) continue;
    const double value = std::clamp(content.ResidualY[i], -reach, reach);
    c.Dot({residual.Px(content.ResidualX[i]), residual.Py(value)}, 0.9, BarEdge);
  }
  c.Rect(residual.Left, residual.Top, residual.Width, residual.Height, nullptr, &Ink, LineWidth);
  DrawYAxis(c, residual);
  DrawXTicks(c, residual, true);

  // Captions.
  c.Text(main.Left + main.Width / 2, height - 4, x.Caption(content.XLabel), LabelFont, Anchor::Middle, false, Ink);
  // Vertical captions read upward, their glyphs left of the baseline.
  double captionX = 1;
  for (const std::string& line : yCaption) {
    captionX += LabelFont * 1.2;
    c.Text(captionX - LabelFont * 0.25, main.Top + main.Height / 2, line, LabelFont, Anchor::Middle, true, Ink);
  }
  c.Text(captionX - LabelFont * 0.25, residual.Top + residual.Height / 2, content.ResidualLabel, TickFont,
         Anchor::Middle, true, Ink);

  // The legend, and the notes under it: each entry's first line beside its
  // swatch, the rest under it.
  const double swatch = 11, indent = swatch + 3, line = LegendFont * 1.3;
  const std::vector<std::string> bars = Lines(content.BarsLegend), curveLines = Lines(content.CurveLegend);
  double widest = 0;
  for (const auto* entry : {&bars, &curveLines})
    for (const std::string& text : *entry) widest = std::max(widest, indent + figure::TextWidth(text, LegendFont));
  for (const std::string& note : content.Notes) widest = std::max(widest, figure::TextWidth(note, LegendFont));
  const double lx = main.Left + main.Width - 5 - widest;
  double ly = main.Top + 3 + LegendFont;
  c.Rect(lx, ly - LegendFont * 0.7, swatch, LegendFont * 0.7, &BarFill, &BarEdge, 0.3);
  for (const std::string& text : bars) {
    c.Text(lx + indent, ly, text, LegendFont, Anchor::Start, false, Ink);
    ly += line;
  }
  c.Polyline({{lx, ly - LegendFont * 0.35}, {lx + swatch, ly - LegendFont * 0.35}}, Curve, 1.2, 0);
  for (const std::string& text : curveLines) {
    c.Text(lx + indent, ly, text, LegendFont, Anchor::Start, false, Ink);
    ly += line;
  }
  ly += line * 0.3;
  for (const std::string& note : content.Notes) {
    c.Text(lx, ly, note, LegendFont, Anchor::Start, false, Ink);
    ly += line;
  }
}

}  // namespace

extern "C" [[gnu::visibility("default")]] bool VelhistDrawFigure(int fd, FigureKind kind, double widthPt,
                                                                double heightPt, double widthCm, double heightCm,
                                                                double pixelsPerPoint, const FigureContent& content) {
  std::unique_ptr<Canvas> canvas = kind == FigureKind::Svg
                                       ? figure::MakeSvgCanvas(fd, widthPt, heightPt, widthCm, heightCm)
                                       : figure::MakeCairoCanvas(fd, kind, widthPt, heightPt, pixelsPerPoint);
  Draw(*canvas, widthPt, heightPt, content);
  return canvas->Finish();
}
