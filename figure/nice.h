// The tick step of the figure's axes, shared by the layout and by the end of
// the x axis that the program chooses.
#pragma once
#include <cmath>

namespace figure {

// A step of 1, 2 or 5 times a power of ten that cuts range into about
// target parts.
inline double NiceStep(double range, double target) {
  const double raw = range / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * magnitude;
}

}  // namespace figure
