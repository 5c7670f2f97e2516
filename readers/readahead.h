// Reading ahead of the parse: a thread of its own calls a producer (gzip or
// zstd inflation) into the pieces of a bounded ring while the reader takes
// what is ready, so that inflating the input overlaps with parsing it. Each
// piece is one call of the producer, taken in the order made, so the reader
// sees the bytes, and the end or fault after them, as if it had made the
// calls itself (the room of a call aside, which the ring's pieces fix).
// Each open input has a ring and a thread of its own (input.h): two
// readings on two threads share nothing here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class PieceEnd { More, End, Failed };

/// One call: up to room bytes into out; end says whether data follow, and
/// why not (error for Failed); consumed: the packed bytes taken so far, for
/// the progress bar. Runs on the read-ahead thread, with the context given
/// to Start.
using Producer = std::size_t (*)(void* context, char* out, std::size_t room, PieceEnd& end, std::string& error,
                                 std::uint64_t& consumed);

class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();  ///< stops the thread
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// The producer's state (what context reaches) must be ready, and belongs
  /// to the thread until Stop returns.
  void Start(Producer producer, void* context);
  /// The next bytes of the current piece into out, at most room; end is the
  /// piece's own once its last byte is taken (More before).
  std::size_t Take(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed);
  /// Stops the thread and joins it; the producer's state is the caller's again.
  void Stop();
  bool Active() const;

  struct Ring;

 private:
  std::unique_ptr<Ring> Ring_;
};
