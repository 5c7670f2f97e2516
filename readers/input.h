// One input of velconv, read as lines of text or as raw bytes. Gzip files,
// and pipes whatever they hold, are read through zlib, which unpacks gzip
// data and passes plain data through, so every format may come compressed;
// other regular files are read directly, by slices on every core. "-" is
// standard input. The reader keeps at most one buffer of the input in
// memory, however large the file, and for packed input the ring of pieces
// that a thread inflates ahead (readahead.h).
//
// All of one open input (its descriptor, buffer and offsets, the inflate or
// zstd state, the read-ahead ring and its thread, the line count) is a
// readers::Source. The functions below act on the current reading's source
// on the calling thread (current.h): each Read makes its own, so readings on
// several threads never share one. They are for the reading thread alone,
// never for a task of the pool or the read-ahead thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace readers {
class Source {
 public:
  Source();
  ~Source();  ///< closes the input, joining its read-ahead thread
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  struct State;
  State& Own() { return *State_; }

 private:
  std::unique_ptr<State> State_;
};
}  // namespace readers

/// Opens name for reading; false with a reason in InputError() when it cannot.
bool OpenInput(const std::string& name);
void CloseInput();
/// The input's name as messages show it (control characters escaped).
const std::string& InputName();
/// The name as given (InputName is it as shown): for a reader that opens the
/// file again to read it at places of its choosing.
const std::string& InputPath();
const std::string& InputError();

/// The first bytes of the (unpacked) input, without consuming them: for the
/// format detection. Shorter at the end of the input.
std::string_view PeekInput(std::size_t count);

/// Passes over a UTF-8 byte-order mark at the start of the input, which some
/// editors write before a text file's first line; for the text formats.
void SkipByteOrderMark();

/// The next line without its line end ("\n" or "\r\n"); false at the end of
/// the input or on a read error (InputFailed). A last line without a line end
/// counts. Lines longer than the buffer (64 MiB) are a read error.
bool NextLine(std::string_view& line);
/// Up to most whole lines at once, each ended by "\n" but for a last line
/// of the input without one: as many as the buffer holds. The view stays
/// valid until the next read. False at the end of the input or on a read
/// error (InputFailed).
bool NextLines(std::uint64_t most, std::string_view& block, std::uint64_t& count);
/// What the buffer holds beyond the bytes handed out, without reading more:
/// for a reader that looks ahead at lines it will take. Valid until the next
/// read.
std::string_view BufferedInput();
/// Where BufferedInput starts in the (unpacked) input, counted from 0: the
/// same bytes have the same offset however the buffer has moved.
std::uint64_t BufferedOffset();
/// Hands out the first bytes of BufferedInput, lines whole lines, as
/// NextLines would have.
void TakeBufferedLines(std::size_t bytes, std::uint64_t lines);
/// Lines handed out so far: the number of the last one.
std::uint64_t LineNumber();

/// Copies up to count bytes; fewer only at the end of the input or on error.
std::size_t ReadBytes(void* out, std::size_t count);

/// True when a read failed (the reason is in InputError()).
bool InputFailed();

/// Bytes of the file consumed so far and its size (0 when unknown, as for a
/// pipe): for the progress bar. For a gzip file both count packed bytes.
std::uint64_t InputConsumed();
std::uint64_t InputSize();
