// Reading ahead of the parse: a thread of its own calls a producer (gzip or
// zstd inflation) into the pieces of a bounded ring while the reader takes
// what is ready, so that inflating the input overlaps with parsing it. Each
// piece is one call of the producer, taken in the order made, so the reader
// sees the bytes, and the end or fault after them, as if it had made the
// calls itself (the room of a call aside, which the ring's pieces fix).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class PieceEnd { More, End, Failed };

/// One call: up to room bytes into out; end says whether data follow, and
/// why not (error for Failed); consumed: the packed bytes taken so far, for
/// the progress bar. Runs on the read-ahead thread.
using Producer = std::size_t (*)(char* out, std::size_t room, PieceEnd& end, std::string& error,
                                 std::uint64_t& consumed);

/// The producer's state must be ready and belongs to the thread until
/// StopReadAhead returns.
void StartReadAhead(Producer producer);
/// The next bytes of the current piece into out, at most room; end is the
/// piece's own once its last byte is taken (More before).
std::size_t TakeReadAhead(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed);
/// Stops the thread and waits for it; the producer's state is the caller's again.
void StopReadAhead();
bool ReadAheadActive();
