// The theoretical two-dimensional Maxwell-Boltzmann speed distribution for the
// histogram's mean energy, drawn over it as a polyline of BinCount points in
// colour 12: Y = SampleCount * CurveStep * Beta * X * exp(-Beta * X * X / 2),
// Beta = SampleCount / EnergySum, the points CurveStep = XRange / BinCount
// apart. Needs the statistics of both passes and a preceding PlotBars, which
// sets XRange and the plot scales.
#pragma once
#include <cstdint>

#include "runtime/extended.h"

/// The factors of one drawing.
struct TheoryFactors {
  Extended Beta, HalfBeta, CurveStep;
  std::int32_t Samples;
};

struct TheoryPointXY {
  Extended X, Y;
};

TheoryFactors MakeTheoryFactors(std::int32_t sampleCount, double energySum, Extended xRange,
                                std::int16_t binCount);
/// Point i of the curve, the products formed in the order of the formula above.
TheoryPointXY TheoryPoint(const TheoryFactors& factors, std::int32_t i);
/// Joins points 0 to binCount - 1, each piece from the new point back to the
/// previous one; nothing for binCount <= 1.
void TraceTheoryCurve(const TheoryFactors& factors, std::int32_t binCount,
                      void (*segment)(Extended x1, Extended y1, Extended x2, Extended y2));

/// The curve for the run's statistics, with DrawSegment in colour 12.
void DrawTheoryCurve();

/// The count the distribution expects in histogram bin i (0..BinCount):
/// SampleCount * (SpeedRange / BinCount) * f(Speed of bin i). Unlike the
/// curve's heights, which take the axis length XRange over BinCount as the
/// interval, this takes the bin width. Needs the statistics of both passes.
Extended ExpectedBinCount(std::int32_t i);
