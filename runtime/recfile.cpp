#include "runtime/recfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/outfile.h"
#include "runtime/runerror.h"

namespace {

constexpr std::size_t BlockBytes = RecordBlockRecords * RecordBytes;

alignas(4096) std::uint8_t Block[BlockBytes];
std::size_t BlockLength;  // bytes read into Block
std::size_t BlockPos;     // first byte not yet handed out
int FileHandle = -1;
FileIdentity OpenIdentity;

void RequireOpen() {
  if (FileHandle < 0) RunError(103);
}

// Keeps the bytes not yet handed out (fewer than wanted) at the front of the
// block and reads behind them until at least wanted bytes are there, the
// block is full, or the file ends.
void Refill(std::size_t wanted) {
  std::size_t kept = BlockLength - BlockPos;
  if (kept > 0 && BlockPos > 0) std::memmove(Block, Block + BlockPos, kept);
  BlockPos = 0;
  BlockLength = kept;
  while (BlockLength < wanted && BlockLength < BlockBytes) {
    ssize_t n = read(FileHandle, Block + BlockLength, BlockBytes - BlockLength);
    if (n > 0) {
      BlockLength += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return;
    } else if (errno != EINTR) {
      RunError(100);
    }
  }
}

}  // namespace

int OpenRecordFile(const ShortString& name) {
  CloseRecordFile();
  // A name with a NUL in it would open a different, shorter name.
  if (name.Empty() || std::memchr(name.CStr(), '\0', name.Size()) != nullptr) return ENOENT;
  int handle;
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever; it
  // has no size, so it measures as no record at all. Reads block again below.
  while ((handle = open(name.CStr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (handle < 0) return errno;
  struct stat status;
  const int flags = fcntl(handle, F_GETFL);
  if (fstat(handle, &status) != 0 || flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(handle);
    return error;
  }
  if (S_ISDIR(status.st_mode)) {
    close(handle);
    return EISDIR;
  }
  posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  // No --png or --csv may overwrite the file being analysed, whatever its name.
  KeepFromOutputs(handle, "it is the velocity file");
  FileHandle = handle;
  OpenIdentity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  BlockLength = 0;
  BlockPos = 0;
  return 0;
}

const char* OpenErrorText(int code) { return std::strerror(code); }

std::int64_t RecordFileSize() {
  RequireOpen();
  struct stat status;
  if (fstat(FileHandle, &status) != 0) RunError(100);
  return static_cast<std::int64_t>(status.st_size) / static_cast<std::int64_t>(RecordBytes);
}

void ReadRecord(std::uint8_t record[RecordBytes]) {
  RequireOpen();
  if (BlockLength - BlockPos < RecordBytes) {
    Refill(RecordBytes);
    // The file ended inside the record: it shrank since it was measured.
    if (BlockLength < RecordBytes) RunError(100);
  }
  std::memcpy(record, Block + BlockPos, RecordBytes);
  BlockPos += RecordBytes;
}

std::size_t ReadRecords(const std::uint8_t*& records, std::size_t count) {
  RequireOpen();
  if (count > RecordBlockRecords) count = RecordBlockRecords;
  if (BlockLength - BlockPos < count * RecordBytes) Refill(count * RecordBytes);
  std::size_t available = (BlockLength - BlockPos) / RecordBytes;
  if (available < count) count = available;
  records = Block + BlockPos;
  BlockPos += count * RecordBytes;
  return count;
}

void CloseRecordFile() {
  if (FileHandle < 0) return;
  int handle = FileHandle;
  FileHandle = -1;
  OpenIdentity = {};
  BlockLength = 0;
  BlockPos = 0;
  if (close(handle) != 0 && errno != EINTR) RunError(100);
}

int RecordFileDescriptor() { return FileHandle; }

FileIdentity RecordFileIdentity() { return OpenIdentity; }
