#include "runtime/outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/runerror.h"

namespace {

constexpr std::size_t TempNameSize = 1024;
constexpr int TempTries = 100;
constexpr std::size_t SuffixLength = 7;  // ".XXXXXX"

std::string TargetName;  // the last component of the path
int FolderFd = -1;       // the folder the file goes into
int Descriptor = -1;
bool InPlace = false;
// The temporary file's name in the folder of TemporaryFolder. The stop hook
// may read both at any moment: the name is complete before the folder is
// stored (release), and the hook loads the folder (acquire) before the name.
// Both the creation and the rename or removal run with the stop signals
// blocked, so that no stop falls between the file and its record of it; those
// signals are taken on the main thread only, the one that writes outputs.
char TempName[TempNameSize];
std::atomic<int> TemporaryFolder{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the stop hook reads it from a signal handler");

void (*FlushBeforeThrough)() = nullptr;

char Reason[256];
// A descriptor of its own on the kept file holds it, so that its inode number
// cannot pass to a new file once the file is removed.
int KeptFd = -1;
const char* KeptReason = "";
bool HookAdded = false;

// Signal-safe: unlinkat alone.
void RemoveTemporaryOnStop() {
  const int folder = TemporaryFolder.exchange(-1, std::memory_order_acquire);
  if (folder >= 0) unlinkat(folder, TempName, 0);
}

struct StopsBlocked {
  sigset_t Before;
  StopsBlocked() {
    sigset_t stops;
    sigemptyset(&stops);
    AddStopSignals(stops);
    pthread_sigmask(SIG_BLOCK, &stops, &Before);
  }
  ~StopsBlocked() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
  StopsBlocked(const StopsBlocked&) = delete;
  StopsBlocked& operator=(const StopsBlocked&) = delete;
};

int Fail(int error) {
  std::snprintf(Reason, sizeof Reason, "%s", std::strerror(error));
  errno = error;
  return -1;
}

int Refuse(int error, const char* why) {
  std::snprintf(Reason, sizeof Reason, "%s", why);
  errno = error;
  return -1;
}

// "a/b/c" gives "a/b" and "c", "c" gives "." and "c", "/c" gives "/" and "c".
void SplitPath(std::string_view path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folderPart =
      slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
  folder = std::string(folderPart);
  name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::uint64_t NextRandom() {
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
             (static_cast<std::uint64_t>(getpid()) << 40)) | 1;
  }
  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

// NAME.XXXXXX, with NAME cut where the whole would pass the folder's limit on
// a name's length.
void MakeTempName() {
  long limit = fpathconf(FolderFd, _PC_NAME_MAX);
  if (limit <= 0 || limit > static_cast<long>(TempNameSize - 1)) limit = static_cast<long>(TempNameSize - 1);
  const std::size_t room = static_cast<std::size_t>(limit) - SuffixLength;
  const std::size_t base = TargetName.size() < room ? TargetName.size() : room;
  std::memcpy(TempName, TargetName.data(), base);
  static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = NextRandom();
  TempName[base] = '.';
  for (std::size_t i = 1; i < SuffixLength; ++i) {
    TempName[base + i] = Letters[bits % (sizeof Letters - 1)];
    bits /= sizeof Letters - 1;
  }
  TempName[base + SuffixLength] = '\0';
}

int CreateTemporary() {
  for (int attempt = 0; attempt < TempTries; ++attempt) {
    MakeTempName();
    int fd;
    {
      const StopsBlocked blocked;
      // The mode is that of any new file: 0666 less the umask.
      fd = openat(FolderFd, TempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) TemporaryFolder.store(FolderFd, std::memory_order_release);
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void DropTemporary() {
  const StopsBlocked blocked;
  if (TemporaryFolder.exchange(-1, std::memory_order_relaxed) >= 0) unlinkat(FolderFd, TempName, 0);
}

void CloseFolder() {
  if (FolderFd >= 0) close(FolderFd);
  FolderFd = -1;
}

// Test hook: waits for a byte or the end on the FIFO named by the variable.
void HoldBeforeSync() {
  const char* fifo = std::getenv("VELHIST_HOLD_OUTPUT");
  if (fifo == nullptr || fifo[0] == '\0') return;
  const int fd = open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

bool IsKept(const struct stat& status) {
  struct stat kept;
  return KeptFd >= 0 && fstat(KeptFd, &kept) == 0 && S_ISREG(status.st_mode) && status.st_dev == kept.st_dev &&
         status.st_ino == kept.st_ino;
}

// Standard output or error when the path names the file one of them writes
// (/dev/stdout, a link to it, its own name): opened anew, the file would be
// truncated under the writes of the descriptor, or replaced by a new file,
// and what the process wrote and writes later would land over the output or
// be lost. A device is no one's alone: it is opened as any other path.
int ThroughDescriptor(const struct stat& status) {
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return -1;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own;
    if (fstat(fd, &own) != 0 || own.st_dev != status.st_dev || own.st_ino != status.st_ino) continue;
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) continue;
    return fd;
  }
  return -1;
}

int OpenInPlace(const char* path) {
  int fd;
  while ((fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return Fail(errno);
  // Only the open must not wait for a reader; the writes may.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    return Fail(error);
  }
  return fd;
}

}  // namespace

bool WriteWhole(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteTextFile(const char* path, std::string_view text, std::string& why) {
  const int fd = BeginOutputFile(path);
  if (fd < 0) {
    why = OutputFileReason();
    return false;
  }
  const bool written = WriteWhole(fd, text.data(), text.size());
  if (!written) why = std::strerror(errno);
  if (!EndOutputFile(written)) {
    if (written) why = OutputFileReason();
    return false;
  }
  return true;
}

int BeginOutputFile(const char* path) {
  if (!HookAdded) {
    AddStopHook(RemoveTemporaryOnStop, true);
    HookAdded = true;
  }
  Descriptor = -1;
  InPlace = false;
  struct stat status;
  // stat follows a link to the file behind it: its identity is what counts.
  if (stat(path, &status) == 0) {
    if (IsKept(status)) return Refuse(EBUSY, KeptReason);
    const int own = ThroughDescriptor(status);
    if (own >= 0) {
      // What was written before goes first, in order with what follows.
      if (FlushBeforeThrough != nullptr) FlushBeforeThrough();
      std::fflush(stdout);
      InPlace = true;
      Descriptor = fcntl(own, F_DUPFD_CLOEXEC, 0);
      return Descriptor >= 0 ? Descriptor : Fail(errno);
    }
  }
  // lstat, so that a link is written through rather than replaced.
  const bool exists = lstat(path, &status) == 0;
  if (!exists && errno != ENOENT) return Fail(errno);
  if (exists && S_ISDIR(status.st_mode)) return Fail(EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {
    InPlace = true;
    Descriptor = OpenInPlace(path);
    return Descriptor;
  }
  if (exists && status.st_nlink > 1)
    return Refuse(EMLINK, "it has other hard links, which a new file would part from it");
  std::string folder;
  SplitPath(path, folder, TargetName);
  if (TargetName.empty()) return Fail(EISDIR);
  FolderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd < 0) return Fail(errno);
  Descriptor = CreateTemporary();
  if (Descriptor < 0) {
    const int error = errno;
    CloseFolder();
    return Fail(error);
  }
  if (exists) {
    // The file that is replaced keeps its owner, group and permissions where
    // the system lets us give them; the mode after the owner, which may clear
    // set-id bits.
    if (status.st_uid != geteuid() || status.st_gid != getegid())
      (void)fchown(Descriptor, status.st_uid, status.st_gid);
    fchmod(Descriptor, status.st_mode & 07777);
  }
  return Descriptor;
}

bool EndOutputFile(bool written) {
  int error = 0;
  if (written && !InPlace) {
    HoldBeforeSync();
    if (fsync(Descriptor) != 0) error = errno;
  }
  if (Descriptor >= 0 && close(Descriptor) != 0 && error == 0) error = errno;
  Descriptor = -1;
  if (!InPlace) {
    if (written && error == 0) {
      const StopsBlocked blocked;
      if (renameat(FolderFd, TempName, FolderFd, TargetName.c_str()) == 0)
        TemporaryFolder.store(-1, std::memory_order_relaxed);
      else
        error = errno;
    }
    // The rename is durable only once the folder is synced; a folder that
    // cannot be synced (some file systems refuse) leaves the file in place.
    if (written && error == 0 && fsync(FolderFd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    DropTemporary();
    CloseFolder();
  }
  const bool ok = written && error == 0;
  if (error != 0) Fail(error);
  return ok;
}

const char* OutputFileReason() { return Reason; }

void ReportCannotWrite(const char* shownPath, const char* reason) {
  std::fprintf(stderr, "velhist: cannot write %s: %s\n", shownPath, reason);
}

void SetFlushBeforeThrough(void (*flush)()) { FlushBeforeThrough = flush; }

void KeepFromOutputs(int fd, const char* reason) {
  if (KeptFd >= 0) close(KeptFd);
  KeptFd = -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  KeptFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  KeptReason = reason;
}

bool SameOutputFile(const char* a, const char* b) {
  struct stat first, second;
  const bool firstThere = stat(a, &first) == 0;
  const bool secondThere = stat(b, &second) == 0;
  if (firstThere != secondThere) return false;
  if (firstThere) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino && !S_ISCHR(first.st_mode) &&
           !S_ISBLK(first.st_mode);
  }
  std::string firstFolder, firstName, secondFolder, secondName;
  SplitPath(a, firstFolder, firstName);
  SplitPath(b, secondFolder, secondName);
  return firstName == secondName && stat(firstFolder.c_str(), &first) == 0 &&
         stat(secondFolder.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
