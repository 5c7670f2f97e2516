/*
 * Scans the bytes once from left to right and copies or escapes them by value. From 0x80 up,
 * CharacterLength decides whether a whole character starts there, and its length and code choose
 * between copying and escaping. Each branch moves the index past what it wrote, so the scan ends.
 */
#include "runtime/visible.h"

#include <cstdint>

namespace {

void PutHex(std::string& out, unsigned char byte) {
  static constexpr char Digits[] = "0123456789abcdef";
  out += "\\x";
  out += Digits[byte >> 4];
  out += Digits[byte & 15];
}

// The length of the well-formed UTF-8 character at text[i] (1 to 4), or 0.
// Overlong forms, surrogates and values above U+10FFFF are not well formed.
std::size_t CharacterLength(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length;
  std::uint32_t least;
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below the 0x800 a three-byte form must reach, and is refused.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + (byte >> 3 & 7));
      out += static_cast<char>('0' + (byte & 7));
      ++i;
    } else if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte < 0x7F) {
      out += text[i];
      ++i;
    } else if (byte == 0x7F) {
      PutHex(out, byte);
      ++i;
    } else {
      std::uint32_t code = 0;
      const std::size_t length = CharacterLength(text, i, code);
      // The length is tested first because a failed decode can leave a partial value in code. A
      // bad byte is consumed alone, so the next one may still start a character.
      if (length == 0 || code <= 0x9F) {
        // A C1 control is escaped byte by byte like a stray byte.
        const std::size_t bytes = length == 0 ? 1 : length;
        for (std::size_t k = 0; k < bytes; ++k) PutHex(out, static_cast<unsigned char>(text[i + k]));
        i += bytes;
      } else {
        out.append(text, i, length);
        i += length;
      }
    }
  }
  return out;
}
