#include "readers/elements.h"

namespace {

// IUPAC standard atomic weights (the Commission's table of 2013, with the
// revisions of 2015 and 2017 to the single values), for the elements that
// have one; an interval's conventional value where the table gives an interval.
constexpr struct {
  std::string_view Symbol;
  double Weight;
} Elements[] = {
    {"H", 1.008},         {"He", 4.002602},     {"Li", 6.94},         {"Be", 9.0121831},   {"B", 10.81},
    {"C", 12.011},        {"N", 14.007},        {"O", 15.999},        {"F", 18.998403163}, {"Ne", 20.1797},
    {"Na", 22.98976928},  {"Mg", 24.305},       {"Al", 26.9815385},   {"Si", 28.085},      {"P", 30.973761998},
    {"S", 32.06},         {"Cl", 35.45},        {"Ar", 39.948},       {"K", 39.0983},      {"Ca", 40.078},
    {"Sc", 44.955908},    {"Ti", 47.867},       {"V", 50.9415},       {"Cr", 51.9961},     {"Mn", 54.938044},
    {"Fe", 55.845},       {"Co", 58.933194},    {"Ni", 58.6934},      {"Cu", 63.546},      {"Zn", 65.38},
    {"Ga", 69.723},       {"Ge", 72.630},       {"As", 74.921595},    {"Se", 78.971},      {"Br", 79.904},
    {"Kr", 83.798},       {"Rb", 85.4678},      {"Sr", 87.62},        {"Y", 88.90584},     {"Zr", 91.224},
    {"Nb", 92.90637},     {"Mo", 95.95},        {"Ru", 101.07},       {"Rh", 102.90550},   {"Pd", 106.42},
    {"Ag", 107.8682},     {"Cd", 112.414},      {"In", 114.818},      {"Sn", 118.710},     {"Sb", 121.760},
    {"Te", 127.60},       {"I", 126.90447},     {"Xe", 131.293},      {"Cs", 132.90545196}, {"Ba", 137.327},
    {"La", 138.90547},    {"Ce", 140.116},      {"Pr", 140.90766},    {"Nd", 144.242},     {"Sm", 150.36},
    {"Eu", 151.964},      {"Gd", 157.25},       {"Tb", 158.92535},    {"Dy", 162.500},     {"Ho", 164.93033},
    {"Er", 167.259},      {"Tm", 168.93422},    {"Yb", 173.054},      {"Lu", 174.9668},    {"Hf", 178.49},
    {"Ta", 180.94788},    {"W", 183.84},        {"Re", 186.207},      {"Os", 190.23},      {"Ir", 192.217},
    {"Pt", 195.084},      {"Au", 196.966569},   {"Hg", 200.592},      {"Tl", 204.38},      {"Pb", 207.2},
    {"Bi", 208.98040},    {"Th", 232.0377},     {"Pa", 231.03588},    {"U", 238.02891},
};

}  // namespace

bool readers::StandardAtomicWeight(std::string_view symbol, double& weight) {
  for (const auto& element : Elements)
    if (element.Symbol == symbol) {
      weight = element.Weight;
      return true;
    }
  return false;
}

namespace readers {

bool AtomNameWeight(std::string_view name, double& weight) {
  if (StandardAtomicWeight(name, weight)) return true;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::size_t letters = 0;
  while (letters < name.size() && isLetter(name[letters])) ++letters;
  if (letters == 0 || letters > 2) return false;
  for (const char c : name.substr(letters))
    if (!(c >= '0' && c <= '9') && c != '\'' && c != '*') return false;
  const auto upper = [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; };
  const auto lower = [](char c) { return c < 'a' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char one[1] = {upper(name[0])};
  const char two[2] = {upper(name[0]), letters == 2 ? lower(name[1]) : '\0'};
  double first = 0, both = 0;
  const bool isFirst = StandardAtomicWeight(std::string_view(one, 1), first);
  const bool isBoth = letters == 2 && StandardAtomicWeight(std::string_view(two, 2), both);
  if (isFirst == isBoth) return false;  // neither, or two readings
  weight = isFirst ? first : both;
  return true;
}

}  // namespace readers
