// zstd-compressed input for velconv (what LAMMPS's dump .../zstd and the
// zstd command write): a regular file that begins with a zstd frame's magic
// is unpacked as it is read, frame after frame, whatever format it holds;
// skippable frames before the first (as pzstd writes) are passed over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZSTD_DCtx_s;

/// True when bytes (at least 4) begin a zstd frame.
bool IsZstdMagic(const unsigned char* bytes);
/// A regular file whose data are zstd frames, maybe after skippable ones.
bool StartsZstd(int fd);
/// The unpacking of one input's zstd data; one per open input.
class ZstdStream {
 public:
  ZstdStream() = default;
  ~ZstdStream() { Close(); }
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  /// Unpacks fd's data from here on; fd is closed by Close.
  void Open(int fd);
  bool Active() const { return Fd >= 0; }
  /// Up to room unpacked bytes; 0 at the end of the data; -1 on a fault, with
  /// its text in error.
  long Read(void* out, std::size_t room, std::string& error);
  /// Packed bytes read so far, for the progress bar.
  std::uint64_t Consumed() const { return Taken; }
  void Close();

 private:
  int Fd = -1;
  ZSTD_DCtx_s* Context = nullptr;
  std::vector<unsigned char> Packed;
  const unsigned char* InAt = nullptr;
  std::size_t InSize = 0, InPos = 0;
  std::uint64_t Taken = 0;
  bool PackedEnd = false;
  // What the last call left to do: 0 when a frame ended with it, so that the
  // end of the file there is the end of the data, not a cut.
  std::size_t FrameLeft = 0;
};
