#include "readers/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/standard_files.h"
#include "runtime/visible.h"
#include "readers/current.h"
#include "readers/gzip_stream.h"
#include "readers/readahead.h"
#include "readers/stages.h"
#include "readers/workers.h"
#include "readers/zstd.h"

namespace {

// Large enough to give every core a good share of lines at once.
constexpr std::size_t ChunkBytes = std::size_t{16} << 20;
constexpr std::size_t MaxBuffer = std::size_t{64} << 20;
// Below this a read or a count is not worth sharing out.
constexpr std::size_t SliceBytes = std::size_t{1} << 20;
// Lines few enough to be found one by one rather than counted on every core.
constexpr std::uint64_t SerialLines = 8192;

// The buffer of the thread's last reading, kept for its next: making and
// zeroing 16 MiB for every input would cost more than reading a small one.
// Only Source states on this thread touch it, and only one that opened an
// input (the idle one of reader.cpp, destroyed at the thread's end, never
// does).
thread_local std::vector<char> SpareBuffer;

}  // namespace

// One open input, as the functions of input.h see it. A reading and its read-
// ahead thread share it: File and Gzip (or Zstd) are the thread's from
// Ahead.Start to Ahead.Stop (its start and its join order the handoffs both
// ways), everything else the reading thread's alone.
struct readers::Source::State {
  RawFile File;
  std::string Name;  // shown, its control characters escaped
  std::string Path;  // as given, for the readers that open it again
  std::string Error;
  std::uint64_t Size = 0;
  std::uint64_t Lines = 0;
  bool Failed = false;
  bool AtEnd = false;
  // Unconsumed input is Buffer[Begin, End).
  std::vector<char> Buffer;
  std::size_t Begin = 0;
  std::size_t End = 0;
  // Bytes moved out of the front of Buffer by the fills: Buffer[i] is byte
  // Dropped + i of the (unpacked) input.
  std::uint64_t Dropped = 0;

  // Packed and compressed inputs are inflated on the read-ahead thread
  // (readahead.h): from the open to the close, File and Gzip are that
  // thread's alone.
  bool Packed = false;
  GzipStream Gzip;
  // The packed bytes taken, as the last piece of read-ahead told it.
  std::uint64_t AheadConsumed = 0;

  ZstdStream Zstd;
  // Last, so that it is destroyed first: its thread is joined before the
  // members it uses go.
  ReadAhead Ahead;

  ~State() {
    CloseInput();
    if (Buffer.size() == ChunkBytes) SpareBuffer.swap(Buffer);
  }

  void FailWith(std::string reason) {
    Failed = true;
    Error = std::move(reason);
  }

  std::string ReadErrorText(int error) { return std::string("read error: ") + std::strerror(error); }

  /// Fills out[0, count) from the file at offset; fewer bytes only at its end.
  /// Runs on a pool thread: the caller reports the error.
  std::size_t ReadAt(char* out, std::size_t count, std::uint64_t offset, int& error) {
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = pread(File.Fd, out + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  /// Reads up to count bytes of a positional file at out, slices of it on
  /// every core; as ReadRaw.
  ssize_t ReadRawParallel(char* out, std::size_t count) {
    const std::size_t slices = std::clamp<std::size_t>(count / SliceBytes, 1, WorkerCount());
    if (!File.Positional || slices == 1) {
      int error = 0;
      const ssize_t got = File.Read(out, count, error);
      if (got < 0) FailWith(ReadErrorText(error));
      return got;
    }
    struct Slice {
      std::size_t Got = 0;
      int Error = 0;
    };
    std::vector<Slice> read(slices);
    const std::size_t each = (count + slices - 1) / slices;
    // Each task writes its own slice of out and its own Slice; RunTasks orders
    // those writes before its return.
    auto task = [&](std::size_t i) {
      const std::size_t first = i * each, n = std::min(each, count - first);
      read[i].Got = ReadAt(out + first, n, File.Offset + first, read[i].Error);
    };
    RunTasks(slices, task);
    // The bytes up to the first slice that came short: a file that grew
    // meanwhile is read on at the next fill, from there.
    std::size_t got = 0;
    for (std::size_t i = 0; i < slices; ++i) {
      const std::size_t n = std::min(each, count - i * each);
      if (read[i].Error != 0) {
        FailWith(ReadErrorText(read[i].Error));
        return -1;
      }
      got += read[i].Got;
      if (read[i].Got < n) break;
    }
    if (got == 0) File.AtEnd = true;
    File.Offset += got;
    return static_cast<ssize_t>(got);
  }

  /// Newlines in [from, to), 16 bytes at a time.
  std::size_t CountNewlines(const char* from, const char* to) {
    std::size_t count = 0;
    const __m128i newline = _mm_set1_epi8('\n');
    while (to - from >= 16) {
      // A byte lane counts at most 255 before it is summed.
      __m128i lanes = _mm_setzero_si128();
      for (int k = 0; k < 255 && to - from >= 16; ++k, from += 16)
        lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), newline));
      const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
      count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    for (; from < to; ++from) count += *from == '\n';
    return count;
  }

  /// Up to most lines from Buffer[from, End): how many, and the offset after
  /// the last one's newline (from for none).
  std::uint64_t FindLines(std::size_t from, std::uint64_t most, std::size_t& stop) {
    auto serial = [&](std::size_t at, std::size_t to, std::uint64_t want, std::size_t& end) {
      std::uint64_t lines = 0;
      end = at;
      while (lines < want) {
        const void* found = std::memchr(Buffer.data() + end, '\n', to - end);
        if (found == nullptr) break;
        end = static_cast<std::size_t>(static_cast<const char*>(found) - Buffer.data()) + 1;
        ++lines;
      }
      return lines;
    };
    // A few lines (a small frame's) are found where they are: counting the
    // whole buffer on every core would cost a frame the buffer's size.
    if (most <= SerialLines) {
      const std::size_t window = std::min(End - from, SliceBytes);
      const std::uint64_t lines = serial(from, from + window, most, stop);
      if (lines == most || window == End - from) return lines;
    }
    const std::size_t slices = std::clamp<std::size_t>((End - from) / SliceBytes, 1, WorkerCount());
    if (slices == 1) return serial(from, End, most, stop);
    const std::size_t each = (End - from + slices - 1) / slices;
    std::vector<std::size_t> counts(slices);
    // Each task writes its own count; RunTasks orders the writes before its return.
    auto count = [&](std::size_t i) {
      const std::size_t first = from + i * each, last = std::min(End, first + each);
      counts[i] = CountNewlines(Buffer.data() + first, Buffer.data() + last);
    };
    RunTasks(slices, count);
    std::uint64_t lines = 0;
    stop = from;
    for (std::size_t i = 0; i < slices; ++i) {
      const std::size_t first = from + i * each, last = std::min(End, first + each);
      if (lines + counts[i] >= most) {
        std::size_t end = first;
        lines += serial(first, last, most - lines, end);
        stop = end;
        return lines;
      }
      if (counts[i] > 0) {
        lines += counts[i];
        stop = static_cast<std::size_t>(static_cast<const char*>(memrchr(Buffer.data() + first, '\n', last - first)) -
                                        Buffer.data()) + 1;
      }
    }
    return lines;
  }


  static std::size_t ProduceFor(void* state, char* out, std::size_t room, PieceEnd& end, std::string& error,
                                std::uint64_t& consumed) {
    return static_cast<State*>(state)->Produce(out, room, end, error, consumed);
  }

  /// One call of the read-ahead thread: gzip or zstd data inflated into out.
  std::size_t Produce(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed) {
    end = PieceEnd::More;
    if (Zstd.Active()) {
      const long got = Zstd.Read(out, room, error);
      consumed = Zstd.Consumed();
      if (got <= 0) end = got < 0 ? PieceEnd::Failed : PieceEnd::End;
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return Gzip.Produce(out, room, end, error, consumed);
  }

  /// Reads more of the file behind what is left; false at the end or on error.
  bool Fill() {
    if (AtEnd || Failed) return false;
    StageTimer timer(Stage::Read);
    if (Begin > 0) {
      std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
      Dropped += Begin;
      End -= Begin;
      Begin = 0;
    }
    // A long line made the buffer grow: once it is used up, back to the usual
    // size, so that one line does not hold the memory for the rest of the run.
    if (Buffer.size() > ChunkBytes && End <= ChunkBytes / 2) {
      std::vector<char> smaller(ChunkBytes);
      std::memcpy(smaller.data(), Buffer.data(), End);
      Buffer.swap(smaller);
    }
    if (End == Buffer.size()) {
      if (Buffer.size() >= MaxBuffer) {
        FailWith("a line longer than 64 MiB");
        return false;
      }
      Buffer.resize(Buffer.size() * 2);
    }
    const std::size_t room = std::min(Buffer.size() - End, std::size_t{1} << 30);
    if (Ahead.Active()) {
      // As the call of the producer that made the piece would have: its bytes,
      // then false where it ended the data or failed.
      PieceEnd end = PieceEnd::More;
      std::string error;
      const std::size_t got = Ahead.Take(Buffer.data() + End, room, end, error, AheadConsumed);
      End += got;
      if (end == PieceEnd::Failed) FailWith(error);
      if (end == PieceEnd::End) AtEnd = true;
      return end == PieceEnd::More;
    }
    const ssize_t got = ReadRawParallel(Buffer.data() + End, room);
    if (got < 0) return false;
    if (got == 0) {
      AtEnd = true;
      return false;
    }
    End += static_cast<std::size_t>(got);
    return true;
  }


  bool OpenInput(const std::string& name) {
    CloseInput();
    Name = VisibleText(name);
    Path = name;
    Error.clear();
    Failed = false;
    AtEnd = false;
    File.AtEnd = false;
    File.Offset = 0;
    Lines = 0;
    Begin = End = 0;
    Dropped = 0;
    Size = 0;
    Packed = false;
    File.Positional = false;
    AheadConsumed = 0;
    if (name == "-" && StandardWasClosed(STDIN_FILENO)) {
      Error = std::strerror(EBADF);
      return false;
    }
    const int fd = name == "-" ? dup(STDIN_FILENO) : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error = std::strerror(errno);
      return false;
    }
    struct stat info;
    if (fstat(fd, &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        close(fd);
        Error = std::strerror(EISDIR);
        return false;
      }
      if (S_ISREG(info.st_mode)) Size = static_cast<std::uint64_t>(info.st_size);
    }
    // Standard input is read on from where it stands, and left at its end.
    File.Positional = Size > 0 && name != "-";
    // The buffer is made once a read-ahead has started: its thread inflates
    // while this one faults the pages in.
    auto makeBuffer = [this] {
      if (Buffer.size() == ChunkBytes) return;
      if (SpareBuffer.size() == ChunkBytes) Buffer.swap(SpareBuffer);
      else std::vector<char>(ChunkBytes).swap(Buffer);
    };
    // zstd is found in regular files only: its reader takes the descriptor over.
    if (Size > 0 && StartsZstd(fd)) {
      Zstd.Open(fd);
      Ahead.Start(ProduceFor, this);
      makeBuffer();
      return true;
    }
    File.Fd = fd;
    // The first two bytes tell gzip from plain data, from a pipe as from a file.
    unsigned char magic[2];
    std::size_t have = 0;
    while (have < 2) {
      int error = 0;
      const ssize_t got = File.Read(magic + have, 2 - have, error);
      if (got < 0) FailWith(ReadErrorText(error));
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (Failed) {
      makeBuffer();
      return true;  // reported at the first read
    }
    if (have == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
      Packed = true;
      if (!Gzip.Start(File, magic, 2)) {
        CloseInput();
        Error = "out of memory";
        return false;
      }
      Ahead.Start(ProduceFor, this);
      makeBuffer();
    } else {
      makeBuffer();
      std::memcpy(Buffer.data(), magic, have);
      End = have;
    }
    return true;
  }

  void CloseInput() {
    Ahead.Stop();
    Zstd.Close();
    if (File.Fd >= 0) close(File.Fd);
    File.Fd = -1;
  }

  const std::string& InputName() { return Name; }
  const std::string& InputPath() { return Path; }
  const std::string& InputError() { return Error; }
  bool InputFailed() { return Failed; }
  std::uint64_t LineNumber() { return Lines; }
  std::uint64_t InputSize() { return Size; }

  std::uint64_t InputConsumed() {
    return Ahead.Active() ? AheadConsumed : File.Offset;
  }

  std::string_view PeekInput(std::size_t count) {
    while (End - Begin < count && Fill()) {
    }
    return {Buffer.data() + Begin, std::min(count, End - Begin)};
  }

  void SkipByteOrderMark() {
    if (PeekInput(3) == "\xEF\xBB\xBF") Begin += 3;
  }

  bool NextLine(std::string_view& line) {
    // Runs once a line: memchr finds the end at the speed of memory.
    std::size_t searched = Begin;
    for (;;) {
      const void* found = std::memchr(Buffer.data() + searched, '\n', End - searched);
      if (found != nullptr) {
        const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - Buffer.data());
        std::size_t length = stop - Begin;
        if (length > 0 && Buffer[stop - 1] == '\r') --length;
        line = {Buffer.data() + Begin, length};
        Begin = stop + 1;
        ++Lines;
        return true;
      }
      const std::size_t seen = End - Begin;
      if (!Fill()) {
        if (Failed || End == Begin) return false;
        std::size_t length = End - Begin;
        if (Buffer[End - 1] == '\r') --length;
        line = {Buffer.data() + Begin, length};
        Begin = End;
        ++Lines;
        return true;
      }
      searched = Begin + seen;
    }
  }

  bool NextLines(std::uint64_t most, std::string_view& block, std::uint64_t& count) {
    // Lines are counted once: after a fill, on from where the count stopped
    // (scanned; stop is after the last newline found), the offsets moved as
    // Fill moves what is left to the front.
    std::size_t stop = Begin, scanned = Begin;
    std::uint64_t lines = 0;
    for (;;) {
      StageTimer timer(Stage::Lines);
      std::size_t found = scanned;
      const std::uint64_t more = FindLines(scanned, most - lines, found);
      if (more > 0) stop = found;
      lines += more;
      scanned = lines == most ? stop : End;
      // A block from a buffer that is mostly used up is small: refill first.
      const bool worthFilling = lines < most && (lines == 0 || End - Begin < Buffer.size() / 2);
      if (worthFilling && !AtEnd && !Failed) {
        const std::size_t moved = Begin;
        Fill();
        // Fill moved the unconsumed bytes to the front, unless it stopped first.
        if (Begin == 0 && moved > 0) {
          stop -= moved;
          scanned -= moved;
        }
        continue;
      }
      if (Failed) return false;
      if (lines == 0) {
        if (End == Begin) return false;
        stop = End;  // the last line, without a line end
        lines = 1;
      }
      block = {Buffer.data() + Begin, stop - Begin};
      count = lines;
      Begin = stop;
      Lines += lines;
      return true;
    }
  }

  std::size_t ReadBytes(void* out, std::size_t count) {
    char* target = static_cast<char*>(out);
    std::size_t copied = 0;
    while (copied < count) {
      if (End == Begin && !Fill()) break;
      const std::size_t take = std::min(count - copied, End - Begin);
      std::memcpy(target + copied, Buffer.data() + Begin, take);
      Begin += take;
      copied += take;
    }
    return copied;
  }

  std::string_view BufferedInput() { return {Buffer.data() + Begin, End - Begin}; }

  std::uint64_t BufferedOffset() { return Dropped + Begin; }

  void TakeBufferedLines(std::size_t bytes, std::uint64_t lines) {
    Begin += std::min(bytes, End - Begin);
    Lines += lines;
  }
};

readers::Source::Source() : State_(std::make_unique<State>()) {}
readers::Source::~Source() = default;

namespace {
readers::Source::State& Here() { return readers::current::OpenSource().Own(); }
}  // namespace

bool OpenInput(const std::string& name) { return Here().OpenInput(name); }
void CloseInput() { Here().CloseInput(); }
const std::string& InputName() { return Here().InputName(); }
const std::string& InputPath() { return Here().InputPath(); }
const std::string& InputError() { return Here().InputError(); }
bool InputFailed() { return Here().InputFailed(); }
std::uint64_t LineNumber() { return Here().LineNumber(); }
std::uint64_t InputSize() { return Here().InputSize(); }
std::uint64_t InputConsumed() { return Here().InputConsumed(); }
std::string_view PeekInput(std::size_t count) { return Here().PeekInput(count); }
void SkipByteOrderMark() { Here().SkipByteOrderMark(); }
bool NextLine(std::string_view& line) { return Here().NextLine(line); }
bool NextLines(std::uint64_t most, std::string_view& block, std::uint64_t& count) { return Here().NextLines(most, block, count); }
std::size_t ReadBytes(void* out, std::size_t count) { return Here().ReadBytes(out, count); }
std::string_view BufferedInput() { return Here().BufferedInput(); }
std::uint64_t BufferedOffset() { return Here().BufferedOffset(); }
void TakeBufferedLines(std::size_t bytes, std::uint64_t lines) { Here().TakeBufferedLines(bytes, lines); }
