// Gzip input unpacked as the read-ahead thread asks for it (readahead.h):
// member after member, those that say their sizes (bgzip's) many at once
// (members.h), the others one at a time (inflate.h). Whatever follows a
// member that is not another one is a fault, not passed over unseen.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readers/inflate.h"
#include "readers/readahead.h"

/// The file under an input: its descriptor and how far it was read.
struct RawFile {
  int Fd = -1;
  std::uint64_t Offset = 0;  ///< bytes read from Fd
  /// A named regular file is read at offsets (pread), by many threads at once.
  bool Positional = false;
  bool AtEnd = false;
  /// Reads up to count bytes at out; 0 at the end; -1 on error, its errno in error.
  ssize_t Read(void* out, std::size_t count, int& error);
};

class GzipStream {
 public:
  /// Begins on file's data, whose first have bytes (at most 2) were read into
  /// first; false when the inflater cannot be made (out of memory). From here
  /// to the read-ahead's stop the stream and file are that thread's.
  bool Start(RawFile& file, const unsigned char* first, std::size_t have);
  /// One call of the read-ahead producer (readahead.h).
  std::size_t Produce(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed);

 private:
  void FailPacked(std::string reason);
  std::uint64_t PackedOffset();
  bool MorePacked();
  bool NextMember();
  bool InflateSized();
  bool FillPacked(char* out, std::size_t room, std::size_t& produced);

  RawFile* File = nullptr;
  // Made at the first gzip input of its source.
  std::unique_ptr<GzipInflater> Inflater;
  bool MemberEnded = false;
  std::vector<unsigned char> Raw;
  // The packed bytes read and not yet taken by the inflater.
  const unsigned char* PackedNext = nullptr;
  std::size_t PackedLeft = 0;
  // Members that said their sizes, inflated at once: Sized[SizedAt, end) is
  // yet to be handed out.
  std::vector<char> Sized;
  std::size_t SizedAt = 0;
  bool PackedFailed = false;
  bool PackedAtEnd = false;
  std::string PackedError;
};
