#include "runtime/formatreal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int LeadingDigits = 18;

// The magnitude as d0.d1...d17 * 10^Exponent. Count is the number of digits
// kept after the second rounding (0: the value shows as zero).
struct Decimal {
  char Digits[LeadingDigits];
  int Count = 0;
  int Exponent = 0;

  char At(int i) const { return i >= 0 && i < Count ? Digits[i] : '0'; }
};

// The 18 leading digits come correctly rounded from the C library.
Decimal LeadingDigitsOf(Extended magnitude) {
  Decimal d;
  if (magnitude == 0.0L) return d;
  char text[48];
  std::snprintf(text, sizeof text, "%.17Le", magnitude);
  // text is "d.ddddddddddddddddde[+-]x..."
  d.Digits[0] = text[0];
  for (int i = 1; i < LeadingDigits; ++i) d.Digits[i] = text[i + 1];
  d.Count = LeadingDigits;
  d.Exponent = std::atoi(text + LeadingDigits + 2);
  return d;
}

// Cuts after the keep-th digit, rounding half up on the decimal digits; a
// carry out of the first digit leaves the single digit 1, one decade higher.
void KeepDigits(Decimal& d, int keep) {
  if (keep >= d.Count) return;
  if (keep < 0) {
    d.Count = 0;
    return;
  }
  const bool up = d.Digits[keep] >= '5';
  d.Count = keep;
  if (!up) return;
  int i = keep - 1;
  while (i >= 0 && d.Digits[i] == '9') --i;
  if (i >= 0) {
    ++d.Digits[i];
    d.Count = i + 1;
  } else {
    d.Digits[0] = '1';
    d.Count = 1;
    ++d.Exponent;
  }
}

void AppendScientific(ShortString& text, bool negative, Decimal d, int digits) {
  KeepDigits(d, digits);
  text.Append(negative ? '-' : ' ');
  text.Append(d.At(0));
  if (digits > 1) {
    text.Append('.');
    for (int i = 1; i < digits; ++i) text.Append(d.At(i));
  }
  text.Append('E');
  text.Append(d.Exponent < 0 ? '-' : '+');
  int e = std::abs(d.Exponent);
  for (int scale = 1000; scale >= 1; scale /= 10) text.Append(static_cast<char>('0' + e / scale % 10));
}

void AppendFixed(ShortString& text, bool negative, Decimal d, int decimals) {
  KeepDigits(d, d.Exponent + 1 + decimals);
  if (negative) text.Append('-');
  if (d.Exponent < 0) {
    text.Append('0');
  } else {
    for (int i = 0; i <= d.Exponent; ++i) text.Append(d.At(i));
  }
  if (decimals == 0) return;
  text.Append('.');
  for (int place = 1; place <= decimals; ++place) text.Append(d.At(d.Exponent + place));
}

ShortString RightAligned(const ShortString& text, int width) {
  ShortString field;
  for (int i = static_cast<int>(text.Size()); i < width; ++i) field.Append(' ');
  field.Append(text.View());
  return field;
}

}  // namespace

// NaN and the infinities, for which the system defines no text, come out as
// "NaN", "+Inf" and "-Inf", right-aligned like any other.
ShortString FormatReal(Extended value, int width, int decimals) {
  ShortString text;
  if (__builtin_isnan(value)) {
    text.Append("NaN");
  } else if (__builtin_isinf(value)) {
    text.Append(__builtin_signbit(value) ? "-Inf" : "+Inf");
  } else {
    const bool negative = __builtin_signbit(value) && value != 0.0L;
    const Decimal d = LeadingDigitsOf(__builtin_fabsl(value));
    if (decimals >= 0 && d.Exponent < 36) {
      AppendFixed(text, negative, d, std::min(decimals, LeadingDigits));
    } else {
      AppendScientific(text, negative, d, decimals >= 0 ? LeadingDigits : std::clamp(width - 8, 2, 18));
    }
  }
  return RightAligned(text, width);
}
