#include "device/png.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/extended.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"

namespace {

constexpr int MaxWidth = 4096;
std::uint8_t Row[MaxWidth * 3];
char Reason[200];
int Target = -1;  // the descriptor Encode writes to

void OnPngError(png_structp png, png_const_charp message) {
  std::snprintf(Reason, sizeof Reason, "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own writer goes through stdio and reports a failure as "Write
// Error"; this one writes to the descriptor and gives the system's reason.
void WriteToDescriptor(png_structp png, png_bytep data, png_size_t length) {
  const int fd = *static_cast<const int*>(png_get_io_ptr(png));
  if (!WriteWhole(fd, data, length)) png_error(png, std::strerror(errno));
}

void FlushNothing(png_structp) {}

// Nothing with a destructor may live in this frame: libpng reports its errors
// by a long jump back to the setjmp below.
bool Encode(int fd, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  Target = fd;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(Reason, sizeof Reason, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &Target, WriteToDescriptor, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.Width), static_cast<png_uint_32>(frame.Height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.Height; ++y) {
    const std::uint8_t* source = frame.Pixels + static_cast<std::ptrdiff_t>(y) * frame.Width;
    for (int x = 0; x < frame.Width; ++x) {
      std::uint32_t c = rgb[source[x]];
      Row[3 * x] = static_cast<std::uint8_t>(c >> 16);
      Row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
      Row[3 * x + 2] = static_cast<std::uint8_t>(c);
    }
    png_write_row(png, Row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePngFile(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  if (frame.Pixels == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > MaxWidth) {
    std::snprintf(Reason, sizeof Reason, "no graphics screen to write");
    return false;
  }
  const int fd = BeginOutputFile(path);
  if (fd < 0) {
    std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  const bool written = Encode(fd, frame, rgb);
  if (!EndOutputFile(written)) {
    if (written) std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  bool ok;
  {
    FpTrapsOff guard;
    ok = WritePngFile(path, frame, rgb);
  }
  if (!ok) ReportCannotWrite(VisibleText(path).c_str(), Reason);
  return ok;
}
