/*
 * Supplies the readers with input from a file or standard input, plain or compressed, as single
 * lines, blocks of lines or raw bytes. OpenInput picks one of three sources, zstd, a plain
 * descriptor or zlib, and Fill appends from it to one shared buffer that all the reading functions
 * consume from the front. The state is global, so one input is open at a time. Returned views
 * point into the buffer and hold only until the next call that may refill it.
 */
#include "tools/velconv_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/velconv_zstd.h"

namespace {

// Large enough to give every core a good share of lines at once.
constexpr std::size_t ChunkBytes = std::size_t{16} << 20;
// The buffer doubles from 16 MiB up to this size, which bounds the length of a line.
constexpr std::size_t MaxBuffer = std::size_t{64} << 20;

gzFile File = nullptr;
// A regular file that is not gzip data is read directly, without zlib's copy.
int PlainFd = -1;
// Bytes read from PlainFd so far, including those still waiting in the buffer.
std::uint64_t PlainOffset = 0;
std::string Name;
std::string Error;
// Stays 0 for a pipe, whose length is unknown; OpenInput then skips its look at the magic bytes.
std::uint64_t Size = 0;
std::uint64_t Lines = 0;
bool Failed = false;
bool AtEnd = false;
// Unconsumed input is Buffer[Begin, End).
std::vector<char> Buffer;
std::size_t Begin = 0;
std::size_t End = 0;

// Z_ERRNO means that a system call failed, so the reason is in errno and not in zlib's text.
void SetFailed(const char* what) {
  Failed = true;
  int code = 0;
  const char* text = File != nullptr ? gzerror(File, &code) : nullptr;
  if (code == Z_ERRNO || text == nullptr || *text == '\0')
    Error = std::string(what) + ": " + std::strerror(errno);
  else
    Error = std::string(what) + ": " + text;
}

/// Reads more of the file behind what is left; false at the end or on error.
bool Fill() {
  if (AtEnd || Failed) return false;
  // Moves the unread rest to the front, which makes room but invalidates views handed out earlier.
  // With Begin 10 and End 25, the 15 bytes left end up at 0.
  if (Begin > 0) {
    std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
    End -= Begin;
    Begin = 0;
  }
  // Still full after the move means that nothing could be freed, so the unread data itself needs a
  // larger buffer.
  if (End == Buffer.size()) {
    if (Buffer.size() >= MaxBuffer) {
      Failed = true;
      Error = "a line longer than 64 MiB";
      return false;
    }
    Buffer.resize(Buffer.size() * 2);
  }
  // gzread returns an int, so a request must stay below 2 GiB.
  const std::size_t room = std::min(Buffer.size() - End, std::size_t{1} << 30);
  if (ZstdActive()) {
    const long got = ZstdRead(Buffer.data() + End, room, Error);
    if (got <= 0) {
      (got < 0 ? Failed : AtEnd) = true;
      return false;
    }
    End += static_cast<std::size_t>(got);
    return true;
  }
  if (PlainFd >= 0) {
    ssize_t got;
    // A signal can interrupt read before any data arrive; that is no error, and the call is
    // repeated.
    do {
      got = read(PlainFd, Buffer.data() + End, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      Failed = true;
      Error = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      AtEnd = true;
      return false;
    }
    End += static_cast<std::size_t>(got);
    PlainOffset += static_cast<std::uint64_t>(got);
    return true;
  }
  const int got = gzread(File, Buffer.data() + End, static_cast<unsigned>(room));
  if (got < 0) {
    SetFailed("read error");
    return false;
  }
  if (got == 0) {
    // A gzip stream that stops short is reported at its end, not as data.
    int code = 0;
    gzerror(File, &code);
    if (code != Z_OK && code != Z_BUF_ERROR) {
      SetFailed("read error");
      return false;
    }
    if (code == Z_BUF_ERROR) {
      Failed = true;
      Error = "the compressed data ends early";
      return false;
    }
    AtEnd = true;
    return false;
  }
  End += static_cast<std::size_t>(got);
  return true;
}

}  // namespace

bool OpenInput(const std::string& name) {
  CloseInput();
  Name = name;
  Error.clear();
  Failed = false;
  AtEnd = false;
  Lines = 0;
  Begin = End = 0;
  Size = 0;
  // Standard input is duplicated, so CloseInput closes the copy and leaves the original open.
  const int fd = name == "-" ? dup(STDIN_FILENO) : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) == 0) {
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) {
      close(fd);
      Error = std::strerror(EISDIR);
      return false;
    }
    if (S_ISREG(info.st_mode)) Size = static_cast<std::uint64_t>(info.st_size);
  }
  Buffer.resize(ChunkBytes);
  PlainOffset = 0;
  unsigned char zstdMagic[4] = {0, 0, 0, 0};
  // pread leaves the file position alone, so the source chosen afterwards misses none of the bytes
  // tested.
  if (Size > 0 && pread(fd, zstdMagic, 4, 0) == 4 && IsZstdMagic(zstdMagic)) {
    ZstdOpen(fd);
    return true;
  }
  unsigned char magic[2] = {0, 0};
  if (Size > 0 && pread(fd, magic, 2, 0) == 2 && !(magic[0] == 0x1f && magic[1] == 0x8b)) {
    PlainFd = fd;
    return true;
  }
  // Takes gzip data, pipes, and files too short for the tests above; zlib passes data that is not
  // gzip through unchanged. From here gzclose also closes fd, but after a failed gzdopen it is
  // still ours to close.
  File = gzdopen(fd, "rb");
  if (File == nullptr) {
    close(fd);
    Error = "out of memory";
    return false;
  }
  gzbuffer(File, 1 << 18);
  return true;
}

// May be called repeatedly, as the handles are cleared. The name, error and line count survive
// until the next OpenInput.
void CloseInput() {
  ZstdClose();
  if (File != nullptr) gzclose(File);
  File = nullptr;
  if (PlainFd >= 0) close(PlainFd);
  PlainFd = -1;
}

const std::string& InputName() { return Name; }
const std::string& InputError() { return Error; }
bool InputFailed() { return Failed; }
std::uint64_t LineNumber() { return Lines; }
std::uint64_t InputSize() { return Size; }

// Counts bytes of the file as stored, so for gzip data it is the compressed offset, comparable
// with InputSize. It runs ahead of the lines handed out by what is buffered.
std::uint64_t InputConsumed() {
  if (ZstdActive()) return ZstdConsumed();
  if (PlainFd >= 0) return PlainOffset;
  if (File == nullptr) return 0;
  const z_off_t offset = gzoffset(File);
  return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

// Consumes nothing; the view is shorter than count when the input ends or fails first.
std::string_view PeekInput(std::size_t count) {
  while (End - Begin < count && Fill()) {
  }
  return {Buffer.data() + Begin, std::min(count, End - Begin)};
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
      // After a failure the unfinished line is withheld; at a proper end it counts as the last
      // line.
      if (Failed || End == Begin) return false;
      std::size_t length = End - Begin;
      if (Buffer[End - 1] == '\r') --length;
      line = {Buffer.data() + Begin, length};
      Begin = End;
      ++Lines;
      return true;
    }
    // Fill has moved the rest to the front, so the scan resumes behind the bytes already searched:
    // 60 unread bytes mean going on at Begin + 60.
    searched = Begin + seen;
  }
}

// Hands out up to most whole lines at once, and fewer when the buffer holds fewer. most must be at
// least 1.
bool NextLines(std::uint64_t most, std::string_view& block, std::uint64_t& count) {
  for (;;) {
    std::size_t stop = Begin;
    std::uint64_t lines = 0;
    while (lines < most) {
      const void* found = std::memchr(Buffer.data() + stop, '\n', End - stop);
      if (found == nullptr) break;
      stop = static_cast<std::size_t>(static_cast<const char*>(found) - Buffer.data()) + 1;
      ++lines;
    }
    // A block from a buffer that is mostly used up is small: refill first,
    // and count again, as Fill moves what is left to the front.
    const bool worthFilling = lines < most && (lines == 0 || End - Begin < Buffer.size() / 2);
    if (worthFilling && !AtEnd && !Failed) {
      Fill();
      continue;
    }
    if (Failed) return false;
    if (lines == 0) {
      if (End == Begin) return false;
      stop = End;  // the last line, without a line end
      lines = 1;
    }
    // Line ends stay in the block, carriage returns included, unlike in NextLine.
    block = {Buffer.data() + Begin, stop - Begin};
    count = lines;
    Begin = stop;
    Lines += lines;
    return true;
  }
}

// Returns fewer bytes than asked for at the end or on failure; InputFailed tells which. The line
// count does not move.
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
