/*
 * Follows the theoretical speed curve from its factors to the screen: MakeTheoryFactors condenses
 * the sample statistics, TheoryPoint turns a step number into a point, TraceTheoryCurve joins the
 * points, and DrawTheoryCurve puts the curve over the bars. The tracing tests hand over Record,
 * which gathers the pieces in the shared segments vector, so each trace must be preceded by a
 * clear. The last test takes the whole path, from a file it writes to the pixels of the frame.
 */
#include "analysis/theory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/velocity.h"
#include "device/framebuffer.h"
#include "device/graph.h"
#include "device/present.h"
#include "plot/draw.h"
#include "plot/frame.h"
#include "plot/graphmode.h"
#include "plot/linkedimages.h"
#include "plot/settings.h"
#include "runtime/console.h"
#include "runtime/runerror.h"

namespace {

struct Segment {
  Extended x1, y1, x2, y2;
};
std::vector<Segment> segments;

void Record(Extended x1, Extended y1, Extended x2, Extended y2) { segments.push_back({x1, y1, x2, y2}); }

// SampleCount 1000, EnergySum 500, XRange 4, BinCount 400: Beta 2, HalfBeta 1,
// CurveStep 0.01.
TheoryFactors Example() { return MakeTheoryFactors(1000, 500.0, 4.0L, 400); }

TEST(TheoryFactors, FromTheStatisticsAndTheAxisLength) {
  const TheoryFactors f = Example();
  EXPECT_EQ(f.Beta, 2.0L);
  EXPECT_EQ(f.HalfBeta, 1.0L);
  EXPECT_EQ(f.CurveStep, 4.0L / 400.0L);
  EXPECT_EQ(f.Samples, 1000);
}

TEST(TheoryPoint, ExamplePoints) {
  struct Row {
    int i;
    double x, y;
  };
  const Row rows[] = {
      {0, 0.0, 0.0},
      {100, 1.0, 7.357588823428847},  // 2 * e^-1 * 0.01 * 1000
      {50, 0.5, 7.788007830714049},   // 2 * 0.5 * e^-0.25 * 10
      {200, 2.0, 0.7326255555493672}, // 2 * 2 * e^-4 * 10
  };
  for (const Row& row : rows) {
    const TheoryPointXY p = TheoryPoint(Example(), row.i);
    EXPECT_NEAR(static_cast<double>(p.X), row.x, 1e-15) << row.i;
    EXPECT_NEAR(static_cast<double>(p.Y), row.y, 1e-13) << row.i;
  }
}

TEST(TheoryPoint, HighestPointLiesAtOneOverSqrtBeta) {
  const TheoryFactors f = Example();
  int highest = 0;
  for (int i = 1; i < 400; ++i)
    if (TheoryPoint(f, i).Y > TheoryPoint(f, highest).Y) highest = i;
  // The true peak lies at 70.71 steps of 0.01, and point 71 is nearer to it than point 70.
  EXPECT_EQ(highest, 71);  // 1 / sqrt(2) = 0.7071
}

TEST(TraceTheoryCurve, PiecesRunFromEachNewPointBackToThePreviousOne) {
  segments.clear();
  const TheoryFactors f = Example();
  TraceTheoryCurve(f, 4, Record);
  ASSERT_EQ(segments.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    const TheoryPointXY now = TheoryPoint(f, i), before = TheoryPoint(f, i - 1);
    const Segment& s = segments[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(s.x1, now.X);
    EXPECT_EQ(s.y1, now.Y);
    EXPECT_EQ(s.x2, before.X);
    EXPECT_EQ(s.y2, before.Y);
  }
  EXPECT_EQ(segments[0].x2, 0.0L);
  EXPECT_EQ(segments[2].x1, 3 * f.CurveStep);
}

TEST(TraceTheoryCurve, FullCurveHasBinCountPointsEndingShortOfTheAxisEnd) {
  segments.clear();
  // SpeedRange 12.5 and 639 bins give an x axis of length 13.
  const TheoryFactors f = MakeTheoryFactors(2, 12.5, 13.0L, 639);
  TraceTheoryCurve(f, 639, Record);
  // The points are numbered 0 to 638, so 638 pieces join them and the last ends at 13 * 638 / 639
  // = 12.98, one step short of 13.
  ASSERT_EQ(segments.size(), 638u);
  EXPECT_NEAR(static_cast<double>(segments.back().x1), 13.0 * 638 / 639, 1e-12);
}

TEST(TraceTheoryCurve, NothingIsDrawnForOneBinOrLess) {
  for (int bins : {1, 0, -5}) {
    segments.clear();
    // The factors keep a bin count of 1 in every round, so that CurveStep is never a division by
    // zero; only the number of points asked for varies.
    TraceTheoryCurve(MakeTheoryFactors(1000, 500.0, 4.0L, 1), bins, Record);
    EXPECT_TRUE(segments.empty()) << bins << " bins";
  }
}

// The whole overlay on the real plot of 150 samples of different speeds, each
// in a bin of its own: the curve stands about as high as the bars and peaks
// at the speed Vrms.
TEST(DrawTheoryCurve, LightRedCurveInsideThePlotPeakingAtVrms) {
  InitRunTime();
  InitFloatingPoint();
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  std::FILE* sink = std::fopen("/dev/null", "w");
  dup2(fileno(sink), STDOUT_FILENO);
  std::fclose(sink);
  InitConsole();
  InitGraphDevice();
  InitLinkedImages();
  PlotInit();
  SetDisplay(DisplayKind::None, false);

  const std::string path = std::filesystem::temp_directory_path() / "velhist-theory-test.vel";
  {
    // The inner block closes the stream, so the records are fully written before the analysis
    // opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint32_t k = 1; k <= 150; ++k) {
      // 3277 / 65536 is 0.0500, so the speeds run from 0.05 to 7.5. The largest value, 150 * 3277
      // = 491550, fits in three bytes, stored lowest first; the other component stays zero, which
      // makes the speed equal to vx.
      const std::uint32_t vx = k * 3277;  // about k * 0.05
      const char bytes[8] = {static_cast<char>(vx), static_cast<char>(vx >> 8),
                             static_cast<char>(vx >> 16), 0, 0, 0, 0, 0};
      out.write(bytes, sizeof bytes);
    }
  }
  OpenGraphics();
  // Graphics are open here only to learn the width; the bin count has to stand before
  // AnalyzeVelocities runs.
  SetBinCount(GetMaxX());
  CloseGraphics();
  AnalyzeVelocities(ShortString(path));
  FillBinSpeeds();
  FitVelocities(ShortString(path), HistogramForCounting());
  std::filesystem::remove(path);

  OpenGraphics();
  PlotBars(&Histogram()[0], 0, static_cast<std::uint16_t>(BinCount() - 1));
  DrawTheoryCurve();
  EXPECT_EQ(GetColor(), 12u);

  const FrameView frame = CurrentFrame();
  ASSERT_NE(frame.Pixels, nullptr);
  int curvePixels = 0, peakRow = frame.Height, peakColumn = -1;
  for (int y = 0; y < frame.Height; ++y) {
    for (int x = 0; x < frame.Width; ++x) {
      if (frame.Pixels[y * frame.Width + x] != 12) continue;
      ++curvePixels;
      EXPECT_TRUE(x > PlotLeft() && x < PlotRight() && y > PlotTop() && y < PlotBottom())
          << "curve pixel outside the plot at " << x << ", " << y;
      // Rows are scanned from the top and the comparison is strict, so peakColumn is the leftmost
      // curve pixel of the highest row. On a flat top that lies left of the true peak, for which
      // the 8 columns allowed below leave room.
      if (y < peakRow) {
        peakRow = y;
        peakColumn = x;
      }
    }
  }
  EXPECT_GT(curvePixels, frame.Width / 2);
  std::int32_t px, py;
  WorldToPixel(static_cast<Extended>(Vrms()), 0.0L, px, py);
  EXPECT_NEAR(peakColumn, PlotLeft() + 1 + px, 8);
  // Row numbers grow downwards, so this asks for a peak in the upper half of the plot.
  EXPECT_LT(peakRow, (PlotTop() + PlotBottom()) / 2);
  CloseGraphics();
  Flush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace
