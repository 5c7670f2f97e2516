#include "analysis/theory.h"

#include <cassert>
#include <cmath>

#include "analysis/velocity.h"
#include "device/graph.h"
#include "plot/axis.h"
#include "plot/draw.h"

namespace {

constexpr std::uint16_t CurveColor = 12;

}  // namespace

TheoryFactors MakeTheoryFactors(std::int32_t sampleCount, double energySum, Extended xRange,
                                std::int16_t binCount) {
  const Extended samples = static_cast<Extended>(sampleCount);
  const Extended energy = static_cast<Extended>(energySum);
  return TheoryFactors{
      .Beta = samples / energy,
      .HalfBeta = samples / energy / 2.0L,
      // The spacing of the points is the x axis length over BinCount, not the
      // histogram's bin width: the curve spans the whole axis.
      .CurveStep = xRange / static_cast<Extended>(binCount),
      .Samples = sampleCount,
  };
}

TheoryPointXY TheoryPoint(const TheoryFactors& factors, std::int32_t i) {
  const Extended x = static_cast<Extended>(i) * factors.CurveStep;
  const Extended y = (factors.Beta * x) * std::exp((-x * x) * factors.HalfBeta) *
                     factors.CurveStep * static_cast<Extended>(factors.Samples);
  return {x, y};
}

void TraceTheoryCurve(const TheoryFactors& factors, std::int32_t binCount,
                      void (*segment)(Extended x1, Extended y1, Extended x2, Extended y2)) {
  TheoryPointXY previous = TheoryPoint(factors, 0);
  for (std::int32_t i = 1; i <= binCount - 1; ++i) {
    const TheoryPointXY point = TheoryPoint(factors, i);
    segment(point.X, point.Y, previous.X, previous.Y);
    previous = point;
  }
}

void DrawTheoryCurve() {
  // The passes stop the program before a run without samples or energy gets here.
  assert(SampleCount() > 0 && EnergySum() > 0.0 && BinCount() >= 1);
  const TheoryFactors factors = MakeTheoryFactors(SampleCount(), EnergySum(), XRange(), BinCount());
  SetColor(CurveColor);
  TraceTheoryCurve(factors, BinCount(), DrawSegment);
}

Extended ExpectedBinCount(std::int32_t i) {
  assert(SampleCount() > 0 && EnergySum() > 0.0 && BinCount() >= 1 && i >= 0 && i <= BinCount());
  const TheoryFactors factors =
      MakeTheoryFactors(SampleCount(), EnergySum(), static_cast<Extended>(SpeedRange()), BinCount());
  // MakeTheoryFactors over SpeedRange makes CurveStep the bin width; the speed
  // is the bin's stored one, not i times that width.
  const Extended v = ToExtended(Histogram()[i].Speed);
  return (factors.Beta * v) * std::exp((-v * v) * factors.HalfBeta) * factors.CurveStep *
         static_cast<Extended>(factors.Samples);
}
