// FormatReal against a slow exact reference: the long double's exact decimal
// expansion by big-integer arithmetic, rounded to 18 significant digits (to
// nearest, ties to even), then cut to the digits shown with the first dropped
// digit deciding (5 or more raises), and laid out in fixed or scientific
// notation. Input: 10 bytes of the value (finite, canonical encodings only),
// a width byte (0-63) and a decimals byte (-4 to 19).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/extended.h"
#include "runtime/formatreal.h"

namespace {

// Decimal digits of m * 2^shift (shift >= 0) or of m * 5^-shift (shift < 0,
// the value then being that integer times 10^shift), most significant first.
std::string ExactDigits(std::uint64_t m, int shift) {
  constexpr std::uint32_t Base = 1000000000;
  std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
  limbs.push_back(static_cast<std::uint32_t>(m % Base));
  limbs.push_back(static_cast<std::uint32_t>(m / Base % Base));
  limbs.push_back(static_cast<std::uint32_t>(m / Base / Base));
  auto multiply = [&](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t t = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(t % Base);
      carry = t / Base;
    }
    while (carry > 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry % Base));
      carry /= Base;
    }
  };
  for (int left = shift; left > 0; left -= 29) multiply(1u << (left < 29 ? left : 29));
  for (int left = -shift; left > 0; left -= 12) {
    std::uint32_t f = 1;
    for (int i = 0; i < (left < 12 ? left : 12); ++i) f *= 5;
    multiply(f);
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string text = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    char part[16];
    std::snprintf(part, sizeof part, "%09u", limbs[i]);
    text += part;
  }
  return text;
}

// Adds one to the last digit of digits; true when it carried out of the first.
bool RaiseLast(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

std::string Reference(Extended value, int width, int decimals) {
  std::uint8_t bytes[16] = {};
  std::memcpy(bytes, &value, 10);
  std::uint64_t m;
  std::memcpy(&m, bytes, 8);
  const int biased = (bytes[8] | bytes[9] << 8) & 0x7FFF;
  const bool negative = value < 0.0L;
  const int shift = (biased == 0 ? 1 : biased) - 16383 - 63;

  // Step 2: 18 leading digits, to nearest (ties to even), and the exponent E.
  std::string digits;
  int e = 0;
  if (m != 0) {
    const std::string all = ExactDigits(m, shift);
    const std::size_t first = all.find_first_not_of('0');
    const std::string sig = all.substr(first);
    // all is the integer m * 2^shift (shift >= 0) or m * 5^-shift, worth
    // 10^shift of it.
    e = static_cast<int>(sig.size()) - 1 + (shift < 0 ? shift : 0);
    digits = sig.substr(0, 18);
    if (sig.size() > 18) {
      const char next = sig[18];
      const bool restZero = sig.find_first_not_of('0', 19) == std::string::npos;
      const bool up = next > '5' || (next == '5' && (!restZero || (digits.back() - '0') % 2 == 1));
      if (up && RaiseLast(digits)) {
        digits = "1" + std::string(17, '0');
        ++e;
      }
    }
    while (digits.size() < 18) digits += '0';
  }

  bool scientific = decimals < 0;
  int n = width - 8;
  if (n < 2) n = 2;
  if (n > 18) n = 18;
  if (decimals > 18) decimals = 18;
  if (!scientific && !digits.empty() && e >= 36) {
    scientific = true;
    n = 18;
  }
  // Step 4: cut to k digits, the first dropped digit deciding.
  const int k = scientific ? n : e + 1 + decimals;
  if (k < 0) {
    digits.clear();
  } else if (k < static_cast<int>(digits.size())) {
    const bool up = digits[k] >= '5';
    digits.resize(k);
    if (up && RaiseLast(digits)) {
      digits.assign(1, '1');
      ++e;
    }
  }
  auto at = [&](int i) { return i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0'; };
  if (digits.empty()) e = scientific ? 0 : e;

  std::string text;
  if (scientific) {
    if (digits.empty()) e = 0;
    text += negative ? '-' : ' ';
    text += at(0);
    if (n > 1) {
      text += '.';
      for (int i = 1; i < n; ++i) text += at(i);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%04d", e >= 0 ? '+' : '-', e >= 0 ? e : -e);
    text += exponent;
  } else {
    if (negative) text += '-';
    if (digits.empty() || e < 0) {
      text += '0';
    } else {
      for (int i = 0; i <= e; ++i) text += at(i);
    }
    if (decimals > 0) {
      text += '.';
      for (int place = 1; place <= decimals; ++place) text += digits.empty() ? '0' : at(e + place);
    }
  }
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = (InitFloatingPoint(), true);
  (void)started;
  if (size < 12) return 0;
  std::uint8_t bytes[16] = {};
  std::memcpy(bytes, data, 10);
  const int biased = (bytes[8] | bytes[9] << 8) & 0x7FFF;
  const bool integerBit = (bytes[7] & 0x80) != 0;
  // Infinities, NaNs and the encodings the processor refuses are no values.
  if (biased == 0x7FFF || integerBit != (biased != 0)) return 0;
  Extended value;
  std::memcpy(&value, bytes, sizeof value);
  const int width = data[10] % 64;
  const int decimals = static_cast<int>(data[11] % 24) - 4;
  const ShortString got = FormatReal(value, width, decimals);
  const std::string want = Reference(value, width, decimals);
  if (got.View() != want) {
    std::fprintf(stderr, "FormatReal(%.21Lg, %d, %d): [%.*s], reference [%s]\n", value, width, decimals,
                 static_cast<int>(got.Size()), got.CStr(), want.c_str());
    std::abort();
  }
  return 0;
}
