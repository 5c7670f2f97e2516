#include "runtime/cmdline.h"

namespace {

int ArgCount;
char** Args;

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsOption(std::string_view word) { return word.size() >= 2 && word[0] == '-' && word[1] == '-'; }

// The words are found again on every call rather than stored, so that no
// number of words is too many.
template <typename Visit>
void ForEachWord(Visit visit) {
  for (int i = 1; i < ArgCount; ++i) {
    std::string_view text(Args[i]);
    std::size_t pos = 0;
    while (pos < text.size()) {
      while (pos < text.size() && IsSeparator(text[pos])) ++pos;
      std::size_t start = pos;
      while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
      if (pos > start && !visit(text.substr(start, pos - start))) return;
    }
  }
}

}  // namespace

void InitCommandLine(int argc, char** argv) {
  ArgCount = argc;
  Args = argv;
}

int ParamCount() {
  int count = 0;
  ForEachWord([&](std::string_view word) {
    if (!IsOption(word)) ++count;
    return true;
  });
  return count;
}

ShortString ParamStr(int n) {
  if (n == 0) return ArgCount > 0 ? ShortString(Args[0]) : ShortString();
  ShortString result;
  if (n < 0) return result;
  int index = 0;
  ForEachWord([&](std::string_view word) {
    if (IsOption(word) || ++index < n) return true;
    result = ShortString(word);
    return false;
  });
  return result;
}

int OptionCount() {
  int count = 0;
  ForEachWord([&](std::string_view word) {
    if (IsOption(word)) ++count;
    return true;
  });
  return count;
}

std::string_view OptionText(int i) {
  std::string_view result;
  int index = 0;
  ForEachWord([&](std::string_view word) {
    if (!IsOption(word) || index++ < i) return true;
    result = word.substr(2);
    return false;
  });
  return result;
}
