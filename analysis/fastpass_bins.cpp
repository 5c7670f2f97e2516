// The bin thresholds: the least squares of every bin, searched once per pass
// with the velocity module's own extended arithmetic, so that the kernels find
// a record's bin by comparing integers (BinOfSquares, CountBins).
#include <algorithm>

#include "analysis/fastpass.h"
#include "analysis/fastpass_kernels.h"
#include "analysis/velocity.h"
#include "runtime/extended.h"
#include "runtime/float48.h"

namespace fastpass {

// The bin index of the velocity module, from the squares: vx * vx + vy * vy
// is squares * 2^-32 exactly, since squares has at most 64 significant bits.
int ReferenceBin(std::uint64_t squares, std::int16_t binCount, double speedRange) {
  const Extended sum = static_cast<Extended>(squares) * 0x1p-32L;
  return BinIndex(ToFloat48(std::sqrt(sum)), binCount, speedRange);
}

// The bin index never falls as the squares grow (every step rounds to nearest
// and binCount, speedRange are positive), so the least squares of bin k or
// more is found by search. below is known to give a bin under k (or is 0),
// guess is near the answer.
std::uint64_t LeastSquaresOfBin(int k, std::uint64_t below, std::uint64_t guess,
                                std::int16_t binCount, double speedRange) {
  auto reaches = [&](std::uint64_t s) { return ReferenceBin(s, binCount, speedRange) >= k; };
  if (reaches(below)) return below;
  if (below == MaxSquares) return Unreached;
  std::uint64_t no = below, yes;
  guess = std::clamp(guess, below + 1, MaxSquares);
  std::uint64_t step = 1 + (guess >> 38);  // a few times the spread of the Float48 rounding
  if (reaches(guess)) {
    yes = guess;
    while (yes - no > step) {
      const std::uint64_t s = yes - step;
      if (!reaches(s)) {
        no = s;
        break;
      }
      yes = s;
      step *= 2;
    }
  } else {
    no = guess;
    for (;;) {
      if (MaxSquares - no <= step) {
        if (!reaches(MaxSquares)) return Unreached;
        yes = MaxSquares;
        break;
      }
      const std::uint64_t s = no + step;
      if (reaches(s)) {
        yes = s;
        break;
      }
      no = s;
      step *= 2;
    }
  }
  while (yes - no > 1) {
    const std::uint64_t s = no + (yes - no) / 2;
    (reaches(s) ? yes : no) = s;
  }
  return yes;
}

}  // namespace fastpass

using namespace fastpass;

void MakeBinThresholds(std::int16_t binCount, double speedRange, BinThresholds& table) {
  MakeBinThresholdsUpTo(binCount, speedRange, Unreached, table);
}

void MakeBinThresholdsUpTo(std::int16_t binCount, double speedRange, std::uint64_t mostSquares, BinThresholds& table) {
  const Extended binWidth = static_cast<Extended>(speedRange) / static_cast<Extended>(binCount);
  table.Least[0] = 0;
  for (int k = 1; k < BinSlots; ++k) {
    const std::uint64_t below = table.Least[k - 1];
    // Bin k - 1 starts beyond every record: a record's bin j is below it,
    // and the bins that BinOfSquares and the kernels look at (j and j + 1)
    // are exact; none looks further up than a bin whose least squares it is above.
    if (below == Unreached || (mostSquares != Unreached && below > mostSquares)) {
      table.Least[k] = Unreached;
      continue;
    }
    // The squares of the speed (k - 1/2) * binWidth, in units of 2^-32.
    const Extended speed = (static_cast<Extended>(k) - 0.5L) * binWidth * 65536.0L;
    const Extended squares = speed * speed;
    const std::uint64_t guess = squares < static_cast<Extended>(MaxSquares)
                                    ? static_cast<std::uint64_t>(TruncReal(squares))
                                    : MaxSquares;
    table.Least[k] = LeastSquaresOfBin(k, below, guess, binCount, speedRange);
  }
  table.Least[BinSlots] = Unreached;
  // Only a first guess; bounded so that root * Scale (root < 2^32) can never
  // overflow.
  table.Scale = static_cast<float>(std::min(0x1p-16 * binCount / speedRange, 0x1p90));
}
