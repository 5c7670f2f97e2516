// The .npy reader's two halves, for a .npy file and for the members of a
// .npz archive alike: the header (the element type and shape), then the rows
// into the sink as one frame. Bytes come from a reader that copies up to
// count bytes and gives fewer only at the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using NpyByteReader = std::function<std::size_t(void*, std::size_t)>;

struct NpyHeader {
  std::size_t Width = 0;     ///< 4 or 8 bytes a real
  bool Big = false;          ///< big-endian elements
  std::uint64_t Rows = 0;
  std::uint64_t Columns = 0;  ///< 2 or 3
  /// Fortran order: the data are the columns one after the other, not rows.
  bool Fortran = false;
  /// The bytes of the data after the header, also of an array velconv does
  /// not read, where DataBytesKnown (an empty array's are 0 and known).
  std::uint64_t DataBytes = 0;
  bool DataBytesKnown = false;
};

/// False with the reason in problem when the array is not one velconv reads
/// (not float32 or float64, a shape not (N, 2) or (N, 3));
/// header.DataBytes is set all the same where the header tells it.
bool ReadNpyHeader(const NpyByteReader& read, NpyHeader& header, std::string& problem);
/// The rows, one velocity each: a frame of its own. The columns of a
/// Fortran-ordered array but the last wait in a temporary file, not in
/// memory, while the last is read.
void ReadNpyRows(const NpyByteReader& read, const NpyHeader& header);
