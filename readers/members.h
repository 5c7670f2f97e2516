// Gzip members that say their sizes (the BC field of the extra header, as
// bgzip writes it: BSIZE, the member's length less one) are inflated many at
// once, each on a thread, since a member's data never refer to another's.
// What comes out is what inflating them one after another gives: a member is
// taken only where it is whole, ends where its size says, its CRC and length
// match and it unpacks to at most 64 KiB (bgzip's bound, which keeps the
// memory bounded whatever the file claims); the batch stops before the first
// that is not so, and the caller inflates from there one member at a time,
// with that path's messages.
#pragma once
#include <cstddef>
#include <vector>

/// The length the gzip member at bytes[0, have) says it has; 0 where it says
/// none, or its header is not all there.
std::size_t SizedMemberLength(const unsigned char* bytes, std::size_t have);

/// Inflates the whole sized members at the start of packed[0, size), at most
/// 256 of them, appending their bytes to out; returns the packed bytes they
/// took (0: none).
std::size_t InflateSizedMembers(const unsigned char* packed, std::size_t size, std::vector<char>& out);
