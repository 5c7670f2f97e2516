#include "device/png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/extended.h"

namespace {

constexpr int MaxWidth = 4096;
std::uint8_t Row[MaxWidth * 3];
char TempPath[4200];
char Reason[200];

void OnPngError(png_structp png, png_const_charp message) {
  std::snprintf(Reason, sizeof Reason, "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Nothing with a destructor may live in this frame: libpng reports its errors
// by a long jump back to the setjmp below.
bool Encode(std::FILE* file, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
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
  png_init_io(png, file);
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

void SetReasonFromErrno() { std::snprintf(Reason, sizeof Reason, "%s", std::strerror(errno)); }

bool WriteInPlace(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    SetReasonFromErrno();
    return false;
  }
  bool ok = Encode(file, frame, rgb);
  if (ok && std::fflush(file) != 0) {
    SetReasonFromErrno();
    ok = false;
  }
  if (std::fclose(file) != 0 && ok) {
    SetReasonFromErrno();
    ok = false;
  }
  return ok;
}

bool WriteAtomically(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  if (frame.Pixels == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > MaxWidth) {
    std::snprintf(Reason, sizeof Reason, "no graphics screen to write");
    return false;
  }
  // A rename over a FIFO, a device or /dev/stdout would replace it by a
  // regular file (for anyone allowed to write its folder, root in /dev):
  // such a path is written in place.
  struct stat status;
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) return WriteInPlace(path, frame, rgb);
  if (std::snprintf(TempPath, sizeof TempPath, "%s.XXXXXX", path) >= static_cast<int>(sizeof TempPath)) {
    std::snprintf(Reason, sizeof Reason, "%s", std::strerror(ENAMETOOLONG));
    return false;
  }
  int fd = mkstemp(TempPath);
  if (fd < 0) {
    SetReasonFromErrno();
    return false;
  }
  // mkstemp creates the file for its owner only; the picture gets the usual
  // permissions of a new file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    SetReasonFromErrno();
    close(fd);
    unlink(TempPath);
    return false;
  }
  bool ok = Encode(file, frame, rgb);
  if (ok && (std::fflush(file) != 0 || fsync(fd) != 0)) {
    SetReasonFromErrno();
    ok = false;
  }
  if (std::fclose(file) != 0 && ok) {
    SetReasonFromErrno();
    ok = false;
  }
  if (ok && std::rename(TempPath, path) != 0) {
    SetReasonFromErrno();
    ok = false;
  }
  if (!ok) unlink(TempPath);
  return ok;
}

}  // namespace

bool WritePng(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  bool ok;
  {
    FpTrapsOff guard;
    ok = WriteAtomically(path, frame, rgb);
  }
  if (!ok) std::fprintf(stderr, "velhist: cannot write %s: %s\n", path, Reason);
  return ok;
}
