// mkimages: writes the device's driver and stroked-font images.
//
//   mkimages --driver-files DIR     every driver image as a file in DIR
//   mkimages --att400 FILE          the driver file of the 400-line adapter
//   mkimages --source FILE --hershey DIR
//                                   the C++ source of the linked images, the
//                                   fonts converted from the Hershey .jhf
//                                   files in DIR
//
// The mode tables below are the one record of each adapter's modes; the
// committed plot/linked_images_data.cpp is regenerated from them with --source.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "device/graph.h"
#include "device/images.h"

namespace {

struct DriverSource {
  const char* Name;  // the C++ name stem of the linked image
  std::vector<std::uint16_t> Drivers;
  std::vector<ImageMode> Modes;
};

std::vector<ImageMode> Cga4(std::uint16_t driver) {
  std::vector<ImageMode> modes;
  for (std::uint16_t m = 0; m < 4; ++m) modes.push_back({driver, m, 320, 200, 4});
  modes.push_back({driver, 4, 640, 200, 2});
  return modes;
}

std::vector<DriverSource> Drivers() {
  std::vector<ImageMode> cga = Cga4(CGA), mcga = Cga4(MCGA), att = Cga4(ATT400);
  mcga.push_back({MCGA, 5, 640, 480, 2});
  att.push_back({ATT400, 5, 640, 400, 2});
  cga.insert(cga.end(), mcga.begin(), mcga.end());
  return {
      {"Cga", {CGA, MCGA}, cga},
      {"EgaVga",
       {EGA, EGA64, EGAMono, VGA},
       {{EGA, 0, 640, 200, 16},
        {EGA, 1, 640, 350, 16},
        {EGA64, 0, 640, 200, 16},
        {EGA64, 1, 640, 350, 4},
        {EGAMono, 3, 640, 350, 2},
        {VGA, 0, 640, 200, 16},
        {VGA, 1, 640, 350, 16},
        {VGA, 2, 640, 480, 16}}},
      {"Herc", {HercMono}, {{HercMono, 0, 720, 348, 2}}},
      {"Ibm8514", {IBM8514}, {{IBM8514, 0, 640, 480, 256}, {IBM8514, 1, 1024, 768, 256}}},
      {"Att400", {ATT400}, att},
  };
}

struct FontSource {
  const char* Name;
  std::uint16_t Font;
  const char* File;
};

// Registration order of the linked fonts.
const FontSource Fonts[] = {
    {"Gothic", GothicFont, "gothgbt.jhf"},
    {"Small", SmallFont, "rowmans.jhf"},
    {"Triplex", TriplexFont, "rowmant.jhf"},
    {"SansSerif", SansSerifFont, "futural.jhf"},
};

std::vector<std::uint8_t> DriverBytes(const DriverSource& d) {
  std::vector<std::uint8_t> out(ImageHeaderSize + 4 + 2 * d.Drivers.size() + 10 * d.Modes.size());
  std::size_t n = WriteDriverImage(d.Drivers.data(), int(d.Drivers.size()), d.Modes.data(),
                                   int(d.Modes.size()), out.data(), out.size());
  out.resize(n);
  return out;
}

// A .jhf glyph: five columns of number, three of vertex count, then the
// vertices as letter pairs offset by 'R'; the first pair is the left and
// right edge and " R" lifts the pen. Long glyphs may go on over several lines.
bool ReadHershey(const std::string& path, std::vector<std::string>& glyphs) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 8) continue;
    int count = std::stoi(line.substr(5, 3));
    std::string data = line.substr(8);
    while (data.size() < std::size_t(2 * count) && std::getline(in, line)) data += line;
    data.resize(std::size_t(2 * count), ' ');
    glyphs.push_back(data);
  }
  return true;
}

bool FontBytes(const FontSource& source, const std::string& dir, std::vector<std::uint8_t>& out) {
  std::vector<std::string> hershey;
  if (!ReadHershey(dir + "/" + source.File, hershey) || hershey.size() < 95) {
    std::cerr << "mkimages: cannot read 95 glyphs from " << dir << "/" << source.File << "\n";
    return false;
  }
  std::vector<ImageGlyph> glyphs;
  std::vector<std::int8_t> points;
  int top = 0, baseline = 0, bottom = -100;
  for (int c = 0; c < 95; ++c) {
    const std::string& g = hershey[std::size_t(c)];
    ImageGlyph glyph{std::uint16_t(points.size() / 2), 0, std::int8_t(g[0] - 'R'), std::int8_t(g[1] - 'R')};
    for (std::size_t i = 2; i + 1 < g.size(); i += 2) {
      if (g[i] == ' ' && g[i + 1] == 'R') {
        points.push_back(PenUp);
        points.push_back(0);
        continue;
      }
      int x = g[i] - 'R', y = g[i + 1] - 'R';
      points.push_back(std::int8_t(x));
      points.push_back(std::int8_t(y));
      if (y > bottom) bottom = y;
      if (c == 'H' - 32) {
        if (glyph.Count == 0 || y < top) top = y;
        if (glyph.Count == 0 || y > baseline) baseline = y;
      }
      ++glyph.Count;
    }
    glyph.Count = std::uint16_t(points.size() / 2 - glyph.First);
    glyphs.push_back(glyph);
  }
  out.resize(ImageHeaderSize + 9 + 6 * glyphs.size() + points.size());
  std::size_t n = WriteFontImage(source.Font, std::int8_t(top), std::int8_t(baseline), std::int8_t(bottom), 32,
                                 glyphs.data(), int(glyphs.size()), points.data(), int(points.size() / 2),
                                 out.data(), out.size());
  out.resize(n);
  FontImage check;
  if (n == 0 || CheckFontImage(out.data(), out.size(), check) != grOk) {
    std::cerr << "mkimages: " << source.File << " does not fit the font format\n";
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "mkimages: cannot write " << path << "\n";
    return false;
  }
  return true;
}

void EmitArray(std::ostream& out, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  out << "extern const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char text[8];
    std::snprintf(text, sizeof text, " 0x%02X,", bytes[i]);
    out << text;
  }
  out << "\n};\nextern const std::size_t " << name << "Size = sizeof " << name << ";\n\n";
}

bool WriteSource(const std::string& path, const std::string& hersheyDir) {
  std::ostringstream out;
  out << "// Generated by tools/mkimages --source; do not edit. The linked driver images\n"
         "// and the stroked fonts, converted from the public-domain Hershey fonts.\n"
         "#include <cstddef>\n#include <cstdint>\n\n";
  for (const DriverSource& d : Drivers())
    if (std::strcmp(d.Name, "Att400") != 0) EmitArray(out, std::string("Linked") + d.Name + "Driver", DriverBytes(d));
  for (const FontSource& f : Fonts) {
    std::vector<std::uint8_t> bytes;
    if (!FontBytes(f, hersheyDir, bytes)) return false;
    EmitArray(out, std::string("Linked") + f.Name + "Font", bytes);
  }
  std::string text = out.str();
  return WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

int Usage() {
  std::cerr << "usage: mkimages [--driver-files DIR] [--att400 FILE] [--source FILE --hershey DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string driverDir, attFile, source, hershey = "/usr/share/hershey-fonts";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--driver-files") driverDir = value;
    else if (arg == "--att400") attFile = value;
    else if (arg == "--source") source = value;
    else if (arg == "--hershey") hershey = value;
    else return Usage();
  }
  if (driverDir.empty() && attFile.empty() && source.empty()) return Usage();
  for (const DriverSource& d : Drivers()) {
    if (!driverDir.empty() && !WriteFile(driverDir + "/" + DriverFileName(std::int16_t(d.Drivers[0])), DriverBytes(d)))
      return 1;
    if (!attFile.empty() && d.Drivers[0] == ATT400 && !WriteFile(attFile, DriverBytes(d))) return 1;
  }
  if (!source.empty() && !WriteSource(source, hershey)) return 1;
  return 0;
}
