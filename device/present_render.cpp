#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "device/presenter.h"

namespace {

// Output buffer: a whole picture is written in a few large writes, so the
// terminal never shows it half drawn for long.
char Out[1 << 16];
std::size_t OutLength = 0;
int OutFd = -1;

void FlushOut() {
  std::size_t done = 0;
  while (done < OutLength) {
    ssize_t n = write(OutFd, Out + done, OutLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal went away; nothing sensible is left to do
    done += static_cast<std::size_t>(n);
  }
  OutLength = 0;
}

void Put(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (OutLength == sizeof Out) FlushOut();
    Out[OutLength++] = text[i];
  }
}

void Put(const char* text) { Put(text, std::strlen(text)); }

void PutChar(char c) { Put(&c, 1); }

template <typename... Args>
void PutF(const char* format, Args... args) {
  char text[64];
  int n = std::snprintf(text, sizeof text, format, args...);
  Put(text, static_cast<std::size_t>(n));
}

void Begin(int fd) {
  OutFd = fd;
  OutLength = 0;
}

int Red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int Green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int Blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

// The colour of one cell pixel that covers the screen rectangle [x0, x1) x
// [y0, y1): its commonest non-background colour, or the background.
std::uint16_t Counts[256];
std::uint8_t Sample(const FrameView& frame, int x0, int x1, int y0, int y1) {
  std::uint8_t best = 0;
  std::uint16_t bestCount = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = frame.Pixels + static_cast<std::ptrdiff_t>(y) * frame.Width;
    for (int x = x0; x < x1; ++x) {
      std::uint8_t c = row[x];
      if (c == 0) continue;
      if (++Counts[c] > bestCount) {
        bestCount = Counts[c];
        best = c;
      }
    }
  }
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = frame.Pixels + static_cast<std::ptrdiff_t>(y) * frame.Width;
    for (int x = x0; x < x1; ++x) Counts[row[x]] = 0;
  }
  return best;
}

// Screen pixels [first, last) covered by cell pixel i of n; at least one.
void Span(int i, int n, int size, int& first, int& last) {
  first = i * size / n;
  last = (i + 1) * size / n;
  if (last <= first) last = first + 1;
}

void PutColor(bool background, std::uint32_t rgb, TermColors colors) {
  if (colors == TermColors::TrueColor) {
    PutF("\x1b[%d;2;%d;%d;%dm", background ? 48 : 38, Red(rgb), Green(rgb), Blue(rgb));
  } else {
    PutF("\x1b[%d;5;%dm", background ? 48 : 38, static_cast<int>(Xterm256(rgb)));
  }
}

constexpr char UpperHalf[] = "\xe2\x96\x80", LowerHalf[] = "\xe2\x96\x84", FullBlock[] = "\xe2\x96\x88";

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

TermColors TermColorsFrom(const char* colorTerm, const char* noColor) {
  if (noColor != nullptr && noColor[0] != '\0') return TermColors::Mono;
  if (colorTerm != nullptr && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
    return TermColors::TrueColor;
  return TermColors::Palette256;
}

std::uint8_t Xterm256(std::uint32_t rgb) {
  static constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(Levels[i] - v) < std::abs(Levels[best] - v)) best = i;
    return best;
  };
  int r = Red(rgb), g = Green(rgb), b = Blue(rgb);
  int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
  auto square = [](int v) { return v * v; };
  int cubeDistance = square(Levels[ri] - r) + square(Levels[gi] - g) + square(Levels[bi] - b);
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10.
  int mean = (r + g + b) / 3;
  int grey = mean < 8 ? 0 : mean > 238 ? 23 : (mean - 8 + 5) / 10;
  int level = 8 + 10 * grey;
  int greyDistance = square(level - r) + square(level - g) + square(level - b);
  if (greyDistance < cubeDistance) return static_cast<std::uint8_t>(232 + grey);
  return static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

CellArea FitHalfBlocks(int termColumns, int termRows) {
  // Width : height = 4 : 3 in square pixels, two pixel rows a cell.
  int rows = termRows;
  if (termColumns * 3 / 8 < rows) rows = termColumns * 3 / 8;
  if (rows < 1) rows = 1;
  int columns = (rows * 8 + 1) / 3;
  if (columns > termColumns) columns = termColumns;
  if (columns < 1) columns = 1;
  return {columns, rows};
}

void DrawHalfBlocks(int fd, const Picture& picture, int termColumns, int termRows, TermColors colors) {
  const FrameView& frame = picture.Frame;
  CellArea area = FitHalfBlocks(termColumns, termRows);
  int left = (termColumns - area.Columns) / 2 + 1, top = (termRows - area.Rows) / 2 + 1;
  Begin(fd);
  Put("\x1b[0m\x1b[2J");
  int lastTop = -1, lastBottom = -1;
  for (int row = 0; row < area.Rows; ++row) {
    PutF("\x1b[%d;%dH", top + row, left);
    int y0, y1, y2, y3;
    Span(2 * row, 2 * area.Rows, frame.Height, y0, y1);
    Span(2 * row + 1, 2 * area.Rows, frame.Height, y2, y3);
    for (int column = 0; column < area.Columns; ++column) {
      int x0, x1;
      Span(column, area.Columns, frame.Width, x0, x1);
      std::uint8_t upper = Sample(frame, x0, x1, y0, y1), lower = Sample(frame, x0, x1, y2, y3);
      if (colors == TermColors::Mono) {
        Put(upper != 0 ? (lower != 0 ? FullBlock : UpperHalf) : (lower != 0 ? LowerHalf : " "));
        continue;
      }
      if (upper != lastTop) PutColor(false, picture.Rgb[upper], colors);
      if (lower != lastBottom) PutColor(true, picture.Rgb[lower], colors);
      lastTop = upper;
      lastBottom = lower;
      Put(UpperHalf);
    }
  }
  Put("\x1b[0m");
  FlushOut();
}

void DrawSixel(int fd, const Picture& picture) {
  const FrameView& frame = picture.Frame;
  Begin(fd);
  // Raster attributes: square pixels and the image size.
  PutF("\x1bPq\"1;1;%d;%d", static_cast<int>(frame.Width), static_cast<int>(frame.Height));
  for (int c = 0; c < frame.Colors; ++c) {
    std::uint32_t rgb = picture.Rgb[c];
    // Sixel colours are whole per cents: the nearest one to each channel.
    auto percent = [](int level) { return (level * 200 + 255) / 510; };
    PutF("#%d;2;%d;%d;%d", c, percent(Red(rgb)), percent(Green(rgb)), percent(Blue(rgb)));
  }
  for (int band = 0; band < frame.Height; band += 6) {
    int bandEnd = band + 6 < frame.Height ? band + 6 : frame.Height;
    bool present[256] = {};
    for (int y = band; y < bandEnd; ++y)
      for (int x = 0; x < frame.Width; ++x) present[frame.Pixels[y * frame.Width + x]] = true;
    bool first = true;
    for (int c = 0; c < 256; ++c) {
      if (!present[c]) continue;
      if (!first) PutChar('$');
      first = false;
      PutF("#%d", c);
      char run = 0;
      int runLength = 0;
      auto flushRun = [&] {
        if (runLength >= 4) {
          PutF("!%d%c", runLength, run);
        } else {
          for (int i = 0; i < runLength; ++i) PutChar(run);
        }
      };
      for (int x = 0; x < frame.Width; ++x) {
        int bits = 0;
        for (int y = band; y < bandEnd; ++y)
          if (frame.Pixels[y * frame.Width + x] == c) bits |= 1 << (y - band);
        char sixel = static_cast<char>('?' + bits);
        if (sixel != run) {
          flushRun();
          run = sixel;
          runLength = 0;
        }
        ++runLength;
      }
      flushRun();
    }
    PutChar('-');
  }
  Put("\x1b\\");
  FlushOut();
}

void DrawKitty(int fd, const Picture& picture) {
  const FrameView& frame = picture.Frame;
  const long total = static_cast<long>(frame.Width) * frame.Height * 3;
  auto byteAt = [&](long i) {
    std::uint32_t rgb = picture.Rgb[frame.Pixels[i / 3]];
    return static_cast<std::uint32_t>(rgb >> (16 - 8 * (i % 3))) & 0xFF;
  };
  // The image travels in chunks of 4096 base64 characters (3072 bytes).
  constexpr long ChunkBytes = 3072;
  Begin(fd);
  for (long start = 0; start < total; start += ChunkBytes) {
    long end = start + ChunkBytes < total ? start + ChunkBytes : total;
    int more = end < total ? 1 : 0;
    if (start == 0) {
      PutF("\x1b_Ga=T,f=24,s=%d,v=%d,q=2,m=%d;", static_cast<int>(frame.Width), static_cast<int>(frame.Height),
           more);
    } else {
      PutF("\x1b_Gm=%d;", more);
    }
    for (long i = start; i < end; i += 3) {
      std::uint32_t group = byteAt(i) << 16;
      if (i + 1 < end) group |= byteAt(i + 1) << 8;
      if (i + 2 < end) group |= byteAt(i + 2);
      PutChar(Base64Digits[(group >> 18) & 63]);
      PutChar(Base64Digits[(group >> 12) & 63]);
      PutChar(i + 1 < end ? Base64Digits[(group >> 6) & 63] : '=');
      PutChar(i + 2 < end ? Base64Digits[group & 63] : '=');
    }
    Put("\x1b\\");
  }
  FlushOut();
}
