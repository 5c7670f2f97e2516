#include "readers/zstd.h"

#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "readers/bytes.h"

namespace {

int Fd = -1;
ZSTD_DCtx* Context = nullptr;
// Never destroyed: the read-ahead thread may still use it as the run exits.
std::vector<unsigned char>& Packed = *new std::vector<unsigned char>;
ZSTD_inBuffer In{nullptr, 0, 0};
std::uint64_t Consumed = 0;
bool PackedEnd = false;
// What the last call left to do: 0 when a frame ended with it, so that the
// end of the file there is the end of the data, not a cut.
std::size_t FrameLeft = 0;

}  // namespace

bool IsZstdMagic(const unsigned char* bytes) {
  return bytes[0] == 0x28 && bytes[1] == 0xb5 && bytes[2] == 0x2f && bytes[3] == 0xfd;
}

bool StartsZstd(int fd) {
  // Skippable frames (magic 0x184D2A50 to 0x184D2A5F, then a 4-byte size)
  // may come first: pzstd puts one before each frame. A few are passed over
  // to find the first frame of data.
  std::uint64_t place = 0;
  for (int skipped = 0; skipped < 16; ++skipped) {
    unsigned char head[8];
    if (pread(fd, head, 8, static_cast<off_t>(place)) < 4) return false;
    if (IsZstdMagic(head)) return true;
    if ((head[0] & 0xf0) != 0x50 || head[1] != 0x2a || head[2] != 0x4d || head[3] != 0x18) return false;
    place += 8 + readers::LoadLittle(head + 4, 4);
  }
  return false;
}

void ZstdOpen(int fd) {
  ZstdClose();
  Fd = fd;
  Context = ZSTD_createDCtx();
  Packed.resize(ZSTD_DStreamInSize());
  In = {Packed.data(), 0, 0};
  Consumed = 0;
  PackedEnd = false;
  FrameLeft = 1;
}

bool ZstdActive() { return Fd >= 0; }

long ZstdRead(void* out, std::size_t room, std::string& error) {
  if (Context == nullptr) {
    error = "out of memory";
    return -1;
  }
  ZSTD_outBuffer target{out, room, 0};
  while (target.pos == 0) {
    if (In.pos == In.size) {
      if (PackedEnd) {
        if (FrameLeft != 0) {
          error = "the compressed data ends early";
          return -1;
        }
        return 0;
      }
      ssize_t got;
      do {
        got = read(Fd, Packed.data(), Packed.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        error = std::string("read error: ") + std::strerror(errno);
        return -1;
      }
      Consumed += static_cast<std::uint64_t>(got);
      In = {Packed.data(), static_cast<std::size_t>(got), 0};
      if (got == 0) {
        PackedEnd = true;
        continue;
      }
    }
    FrameLeft = ZSTD_decompressStream(Context, &target, &In);
    if (ZSTD_isError(FrameLeft)) {
      error = std::string("damaged zstd data: ") + ZSTD_getErrorName(FrameLeft);
      return -1;
    }
  }
  return static_cast<long>(target.pos);
}

std::uint64_t ZstdConsumed() { return Consumed; }

void ZstdClose() {
  if (Context != nullptr) ZSTD_freeDCtx(Context);
  Context = nullptr;
  if (Fd >= 0) close(Fd);
  Fd = -1;
}
