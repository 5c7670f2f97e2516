// Text values of the system (file name, title, captions, keywords): at most 255
// characters, held in place so that no text ever allocates at run time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class ShortString {
 public:
  static constexpr std::size_t Capacity = 255;

  constexpr ShortString() = default;
  /// Keeps the first 255 characters of text.
  constexpr ShortString(std::string_view text) { Append(text); }
  constexpr ShortString(const char* text) : ShortString(std::string_view(text)) {}

  /// Appends as much of text as still fits.
  constexpr void Append(std::string_view text) {
    for (char c : text) {
      if (length_ == Capacity) break;
      chars_[length_++] = c;
    }
    chars_[length_] = '\0';
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  constexpr void Clear() {
    length_ = 0;
    chars_[0] = '\0';
  }

  constexpr std::size_t Size() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr std::string_view View() const { return {chars_, length_}; }
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  /// A NUL-terminated copy for calls into the C library (path names).
  constexpr const char* CStr() const { return chars_; }

  friend constexpr bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }
  friend constexpr bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }

 private:
  std::uint8_t length_ = 0;
  char chars_[Capacity + 1] = {};  // kept NUL-terminated
};
