/*
 * Checks driver and font images before their contents are used, and builds such images in memory.
 * Both checkers first run the shared header test, which hands them a bounds-checked reader over
 * the payload; they then decode into a local structure and copy it to the caller only when every
 * rule holds, so a refused image leaves the output untouched. The driver result is a full copy of
 * the tables, while the font result keeps pointers into the image. The writers work the other way
 * round: payload first, header last, because the header holds a checksum of the payload.
 */
#include "device/images.h"

#include "device/graph.h"

namespace {

constexpr std::uint8_t Magic[4] = {'V', 'H', 'I', 'M'};

// Reads little-endian numbers from a span; a read past the end sets Failed
// and yields 0, so a checker can read on and test once at the end of a block.
struct Reader {
  // At never passes Size, and Failed stays set once a read has run out.
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
  bool Failed = false;

  std::uint8_t U8() {
    if (At >= Size) {
      Failed = true;
      return 0;
    }
    return Data[At++];
  }
  std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
  std::uint16_t U16() {
    // The low byte is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated. Bytes 34 12 (hex) give 0x1234.
    std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
};

// The header check shared by both kinds; on success payload spans the rest.
std::int16_t CheckHeader(const std::uint8_t* image, std::size_t size, std::uint16_t kind,
                         std::int16_t invalid, Reader& payload) {
  // The invalid argument is the caller's own error code, so one routine serves both kinds. The
  // size test comes before any byte is read.
  if (image == nullptr || size < ImageHeaderSize) return invalid;
  for (int i = 0; i < 4; ++i)
    if (image[i] != Magic[i]) return invalid;
  Reader header{image, ImageHeaderSize};
  header.At = 4;
  // Version is tested before kind and checksum, so an image with another version number reports
  // grInvalidVersion whatever follows it.
  if (header.U16() != ImageVersion) return grInvalidVersion;
  if (header.U16() != kind) return invalid;
  std::uint32_t payloadSize = header.U32();
  std::uint32_t checksum = header.U32();
  // The subtraction cannot wrap, as size is at least 16 here. The exact match also keeps the
  // checksum loop below inside the image.
  if (payloadSize != size - ImageHeaderSize) return invalid;
  if (ImageChecksum(image + ImageHeaderSize, payloadSize) != checksum) return invalid;
  payload = Reader{image + ImageHeaderSize, payloadSize};
  return grOk;
}

void Put16(std::uint8_t*& p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p, static_cast<std::uint16_t>(v >> 16));
}

// The payload must already stand at out + ImageHeaderSize, since its checksum is computed here.
void PutHeader(std::uint8_t* out, std::uint16_t kind, std::size_t payloadSize) {
  std::uint8_t* p = out;
  for (std::uint8_t m : Magic) *p++ = m;
  Put16(p, ImageVersion);
  Put16(p, kind);
  Put32(p, static_cast<std::uint32_t>(payloadSize));
  Put32(p, ImageChecksum(out + ImageHeaderSize, payloadSize));
}

// PenUp (-128) falls outside this range, so it cannot be mistaken for a coordinate.
bool InCoordRange(int v) { return v >= -100 && v <= 100; }

}  // namespace

std::uint32_t ImageChecksum(const std::uint8_t* data, std::size_t size) {
  // FNV-1a: each step is a bijection of the state, so any single changed byte
  // changes the result.
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::int16_t CheckDriverImage(const std::uint8_t* image, std::size_t size, DriverImage& out) {
  Reader r{nullptr, 0};
  std::int16_t result = CheckHeader(image, size, DriverImageKind, grInvalidDriver, r);
  if (result != grOk) return result;
  DriverImage d{};
  d.DriverCount = r.U16();
  // The count is bounded before the loop, which keeps the index inside the fixed array.
  if (r.Failed || d.DriverCount < 1 || d.DriverCount > MaxImageDrivers) return grInvalidDriver;
  for (int i = 0; i < d.DriverCount; ++i) {
    d.Drivers[i] = r.U16();
    // A read past the end yields 0, which this range test refuses, so Failed needs no test of its
    // own here.
    if (d.Drivers[i] < 1 || d.Drivers[i] > 10) return grInvalidDriver;
    for (int j = 0; j < i; ++j)
      if (d.Drivers[j] == d.Drivers[i]) return grInvalidDriver;
  }
  d.ModeCount = r.U16();
  if (r.Failed || d.ModeCount < 1 || d.ModeCount > MaxImageModes) return grInvalidDriver;
  for (int i = 0; i < d.ModeCount; ++i) {
    ImageMode& m = d.Modes[i];
    m.Driver = r.U16();
    m.Mode = r.U16();
    m.Width = r.U16();
    m.Height = r.U16();
    m.Colors = r.U16();
    if (r.Failed) return grInvalidDriver;
    bool served = false;
    for (int j = 0; j < d.DriverCount; ++j) served = served || d.Drivers[j] == m.Driver;
    if (!served || m.Mode > 15 || m.Width < 2 || m.Width > 1024 || m.Height < 1 || m.Height > 768)
      return grInvalidDriver;
    if (m.Colors != 2 && m.Colors != 4 && m.Colors != 16 && m.Colors != 256) return grInvalidDriver;
    for (int j = 0; j < i; ++j)
      if (d.Modes[j].Driver == m.Driver && d.Modes[j].Mode == m.Mode) return grInvalidDriver;
  }
  // Bytes left over are refused too: one driver with one mode must take exactly 2 + 2 + 2 + 10 =
  // 16 bytes.
  if (r.At != r.Size) return grInvalidDriver;
  for (int i = 0; i < d.DriverCount; ++i) {
    bool hasMode = false;
    for (int j = 0; j < d.ModeCount; ++j) hasMode = hasMode || d.Modes[j].Driver == d.Drivers[i];
    if (!hasMode) return grInvalidDriver;
  }
  out = d;
  return grOk;
}

std::int16_t CheckFontImage(const std::uint8_t* image, std::size_t size, FontImage& out) {
  Reader r{nullptr, 0};
  std::int16_t result = CheckHeader(image, size, FontImageKind, grInvalidFont, r);
  if (result != grOk) return result;
  FontImage f{};
  f.Font = r.U16();
  f.Top = r.I8();
  f.Baseline = r.I8();
  f.Bottom = r.I8();
  f.FirstChar = r.U8();
  f.CharCount = r.U8();
  f.PointCount = r.U16();
  if (r.Failed || f.Font < 1 || f.Font > 4) return grInvalidFont;
  // Baseline needs no range test, because it lies between Top and Bottom, which have one.
  if (!InCoordRange(f.Top) || !InCoordRange(f.Bottom) || f.Top >= f.Baseline || f.Baseline > f.Bottom)
    return grInvalidFont;
  if (f.CharCount < 1 || f.FirstChar + f.CharCount > 256) return grInvalidFont;
  // 9 is the fixed part read above; 2 characters and 5 points give 9 + 12 + 10 = 31 bytes. This
  // match must come before the loops, which read through raw pointers without the reader's bounds
  // check.
  std::size_t expected = 9 + 6 * std::size_t{f.CharCount} + 2 * std::size_t{f.PointCount};
  if (r.Size != expected) return grInvalidFont;
  f.Glyphs = r.Data + 9;
  f.Points = f.Glyphs + 6 * f.CharCount;
  for (int i = 0; i < f.CharCount; ++i) {
    ImageGlyph g = GlyphOf(f, i);
    // The sum is formed in int, so 65535 + 1 is compared as 65536 and does not wrap to 0.
    if (g.First + g.Count > f.PointCount || g.Left > g.Right || !InCoordRange(g.Left) ||
        !InCoordRange(g.Right))
      return grInvalidFont;
  }
  for (int i = 0; i < f.PointCount; ++i) {
    auto x = static_cast<std::int8_t>(f.Points[2 * i]);
    auto y = static_cast<std::int8_t>(f.Points[2 * i + 1]);
    // x decides the meaning of the pair: with PenUp, y must be 0; otherwise both are coordinates.
    if (x == PenUp ? y != 0 : !InCoordRange(x) || !InCoordRange(y)) return grInvalidFont;
  }
  out = f;
  return grOk;
}

// The index counts from 0, not from FirstChar, and is not checked: it must be below CharCount.
// Joining single bytes avoids any alignment demand on the image.
ImageGlyph GlyphOf(const FontImage& font, int index) {
  const std::uint8_t* g = font.Glyphs + 6 * index;
  return {static_cast<std::uint16_t>(g[0] | (g[1] << 8)), static_cast<std::uint16_t>(g[2] | (g[3] << 8)),
          static_cast<std::int8_t>(g[4]), static_cast<std::int8_t>(g[5])};
}

std::size_t WriteDriverImage(const std::uint16_t* drivers, int driverCount, const ImageMode* modes,
                             int modeCount, std::uint8_t* out, std::size_t capacity) {
  // One driver with two modes gives 2 + 2 + 2 + 20 = 26 bytes, an image of 42. Capacity is tested
  // before the first write, so a result of 0 leaves out unchanged.
  std::size_t payload = 2 + 2 * std::size_t(driverCount) + 2 + 10 * std::size_t(modeCount);
  if (capacity < ImageHeaderSize + payload) return 0;
  std::uint8_t* p = out + ImageHeaderSize;
  Put16(p, static_cast<std::uint16_t>(driverCount));
  for (int i = 0; i < driverCount; ++i) Put16(p, drivers[i]);
  Put16(p, static_cast<std::uint16_t>(modeCount));
  for (int i = 0; i < modeCount; ++i) {
    Put16(p, modes[i].Driver);
    Put16(p, modes[i].Mode);
    Put16(p, modes[i].Width);
    Put16(p, modes[i].Height);
    Put16(p, modes[i].Colors);
  }
  PutHeader(out, DriverImageKind, payload);
  return ImageHeaderSize + payload;
}

std::size_t WriteFontImage(std::uint16_t font, std::int8_t top, std::int8_t baseline, std::int8_t bottom,
                           std::uint8_t firstChar, const ImageGlyph* glyphs, int charCount,
                           const std::int8_t* points, int pointCount, std::uint8_t* out,
                           std::size_t capacity) {
  // Same sum as in CheckFontImage; the two must change together. Only capacity is tested here, not
  // the font values.
  std::size_t payload = 9 + 6 * std::size_t(charCount) + 2 * std::size_t(pointCount);
  if (capacity < ImageHeaderSize + payload) return 0;
  std::uint8_t* p = out + ImageHeaderSize;
  Put16(p, font);
  *p++ = static_cast<std::uint8_t>(top);
  *p++ = static_cast<std::uint8_t>(baseline);
  *p++ = static_cast<std::uint8_t>(bottom);
  *p++ = firstChar;
  *p++ = static_cast<std::uint8_t>(charCount);
  Put16(p, static_cast<std::uint16_t>(pointCount));
  for (int i = 0; i < charCount; ++i) {
    Put16(p, glyphs[i].First);
    Put16(p, glyphs[i].Count);
    *p++ = static_cast<std::uint8_t>(glyphs[i].Left);
    *p++ = static_cast<std::uint8_t>(glyphs[i].Right);
  }
  // The points are x, y pairs, hence twice pointCount bytes; a glyph's First counts pairs, not
  // bytes.
  for (int i = 0; i < 2 * pointCount; ++i) *p++ = static_cast<std::uint8_t>(points[i]);
  PutHeader(out, FontImageKind, payload);
  return ImageHeaderSize + payload;
}
