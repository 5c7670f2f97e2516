#include "readers/zstd.h"

#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "readers/bytes.h"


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

void ZstdStream::Open(int fd) {
  Close();
  Fd = fd;
  Context = ZSTD_createDCtx();
  Packed.resize(ZSTD_DStreamInSize());
  InAt = Packed.data();
  InSize = InPos = 0;
  Taken = 0;
  PackedEnd = false;
  FrameLeft = 1;
}

long ZstdStream::Read(void* out, std::size_t room, std::string& error) {
  if (Context == nullptr) {
    error = "out of memory";
    return -1;
  }
  ZSTD_outBuffer target{out, room, 0};
  ZSTD_inBuffer in{InAt, InSize, InPos};
  while (target.pos == 0) {
    if (in.pos == in.size) {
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
      Taken += static_cast<std::uint64_t>(got);
      in = {Packed.data(), static_cast<std::size_t>(got), 0};
      InAt = Packed.data();
      InSize = in.size;
      InPos = 0;
      if (got == 0) {
        PackedEnd = true;
        continue;
      }
    }
    FrameLeft = ZSTD_decompressStream(Context, &target, &in);
    InPos = in.pos;
    if (ZSTD_isError(FrameLeft)) {
      error = std::string("damaged zstd data: ") + ZSTD_getErrorName(FrameLeft);
      return -1;
    }
  }
  return static_cast<long>(target.pos);
}

void ZstdStream::Close() {
  if (Context != nullptr) ZSTD_freeDCtx(Context);
  Context = nullptr;
  if (Fd >= 0) close(Fd);
  Fd = -1;
}
