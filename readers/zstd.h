// zstd-compressed input for velconv (what LAMMPS's dump .../zstd and the
// zstd command write): a regular file that begins with a zstd frame's magic
// is unpacked as it is read, frame after frame, whatever format it holds;
// skippable frames before the first (as pzstd writes) are passed over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

/// True when bytes (at least 4) begin a zstd frame.
bool IsZstdMagic(const unsigned char* bytes);
/// A regular file whose data are zstd frames, maybe after skippable ones.
bool StartsZstd(int fd);
/// Unpacks fd's data from here on; fd is closed by ZstdClose.
void ZstdOpen(int fd);
bool ZstdActive();
/// Up to room unpacked bytes; 0 at the end of the data; -1 on a fault, with
/// its text in error.
long ZstdRead(void* out, std::size_t room, std::string& error);
/// Packed bytes read so far, for the progress bar.
std::uint64_t ZstdConsumed();
void ZstdClose();
