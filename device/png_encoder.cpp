#include "device/png_encoder.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

std::uint8_t Row[MaxPngWidth * 3];
// The encoder's callbacks see only the png_struct; the rest of the call
// reaches them through these, set for the one encoding under way.
struct Target {
  int Fd;
  bool (*Write)(int fd, const void* data, std::size_t length);
  char* Reason;
  std::size_t ReasonSize;
};

void OnPngError(png_structp png, png_const_charp message) {
  const Target& target = *static_cast<const Target*>(png_get_error_ptr(png));
  std::snprintf(target.Reason, target.ReasonSize, "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own writer goes through stdio and reports a failure as "Write
// Error"; this one writes to the descriptor and gives the system's reason.
void WriteToDescriptor(png_structp png, png_bytep data, png_size_t length) {
  const Target& target = *static_cast<const Target*>(png_get_io_ptr(png));
  if (!target.Write(target.Fd, data, length)) png_error(png, std::strerror(errno));
}

void FlushNothing(png_structp) {}

// Nothing with a destructor may live in this frame: libpng reports its errors
// by a long jump back to the setjmp below.
bool Encode(Target& target, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(target.Reason, target.ReasonSize, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &target, WriteToDescriptor, FlushNothing);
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

}  // namespace

extern "C" [[gnu::visibility("default")]] bool VelhistEncodePng(int fd, const FrameView& frame,
                                                                const std::uint32_t (&rgb)[256],
                                                                bool (*write)(int, const void*, std::size_t),
                                                                char* reason, std::size_t reasonSize) {
  Target target{fd, write, reason, reasonSize};
  return Encode(target, frame, rgb);
}
