#include "plot/graphmode.h"

#include "device/graph.h"
#include "runtime/cmdline.h"

namespace {

std::int16_t Driver = Detect;
std::int16_t ModeNo = 0;
bool Open = false;

enum class Compare { Whole, FirstThree };

struct Keyword {
  const char* Text;
  Compare How;
  std::int16_t Driver, Mode;
};

// Searched in this order; the first row that matches counts.
constexpr Keyword Keywords[] = {
    {"CGAC0", Compare::Whole, CGA, 0},        {"CGAC1", Compare::Whole, CGA, 1},
    {"CGAC2", Compare::Whole, CGA, 2},        {"CGAHI", Compare::Whole, CGA, 4},
    {"MCGAC1", Compare::Whole, MCGA, 1},      {"MCGAC2", Compare::Whole, MCGA, 2},
    {"MCGAMED", Compare::Whole, MCGA, 4},     {"MCGAHI", Compare::Whole, MCGA, 5},
    {"EGALO", Compare::Whole, EGA, 0},        {"EGAHI", Compare::Whole, EGA, 1},
    {"VGALO", Compare::Whole, VGA, 0},        {"VGAMED", Compare::Whole, VGA, 1},
    {"VGAHI", Compare::Whole, VGA, 2},        {"HERCMONO", Compare::Whole, HercMono, 0},
    {"ATT", Compare::FirstThree, ATT400, 0},  {"IBM8514LO", Compare::Whole, IBM8514, 0},
    {"IBM8514HI", Compare::Whole, IBM8514, 1},
};

bool Matches(const Keyword& k, std::string_view parameter) {
  std::string_view text = k.Text;
  // The prefix row compares the first three characters, or the whole of a
  // shorter parameter, so "AT" alone matches nothing.
  if (k.How == Compare::FirstThree) return parameter.substr(0, 3) == text;
  return parameter == text;
}

void ChooseFromKeyword() {
  ShortString parameter = ParamStr(ParamCount());
  UpperCase(parameter);
  for (const Keyword& k : Keywords)
    if (Matches(k, parameter.View())) {
      Driver = k.Driver;
      ModeNo = k.Mode;
      return;
    }
  Driver = CGA;
  ModeNo = 4;
}

}  // namespace

const std::int16_t& GraphDriver = Driver;
const std::int16_t& GraphModeNo = ModeNo;
const bool& GraphicsOpen = Open;

bool IsAdapterKeyword(ShortString parameter) {
  UpperCase(parameter);
  for (const Keyword& k : Keywords)
    if (Matches(k, parameter.View())) return true;
  return false;
}

void UpperCase(ShortString& text) {
  for (std::size_t i = 0; i < text.Size(); ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void OpenGraphics() {
  if (Open) {
    SetGraphMode(ModeNo);
    return;
  }
  if (ParamCount() >= 1) ChooseFromKeyword();
  else Driver = Detect;
  InitGraph(Driver, ModeNo, ShortString());
  if (GraphResult() != grOk) {
    Driver = Detect;
    InitGraph(Driver, ModeNo, ShortString());
  }
  Open = true;
}

void CloseGraphics() {
  CloseGraph();
  Open = false;
}

bool GraphicsNotReady() {
  GetGraphMode();
  return GraphResult() != grOk;
}

void ResetGraphMode() {
  Driver = Detect;
  ModeNo = 0;
  Open = false;
}
