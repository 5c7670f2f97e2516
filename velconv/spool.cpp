// The spool of the sink: the wanted velocities of --auto-scale and
// --frame=last, in memory up to MemoryEntries and then in a temporary file,
// drained into records on every core once the scale is known.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/outfile.h"
#include "runtime/visible.h"
#include "readers/input.h"
#include "velconv/progress.h"
#include "velconv/scale.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "velconv/sink_state.h"
#include "velconv/species.h"
#include "readers/stages.h"
#include "readers/workers.h"

namespace sink {


/// Writes length bytes at offset of the output file; the errno, or 0.
int WriteAt(const unsigned char* data, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(OutputFd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void SpoolFailed() {
  Fail(ExitCannotWrite, "cannot write the spool file in " + VisibleText(SpoolFolder) + ": " + std::strerror(errno));
}

void Extremes(double v) {
  if (!std::isfinite(v)) return;
  if (v > PendingLargest) PendingLargest = v;
  if (v < PendingSmallest) PendingSmallest = v;
}

/// An unnamed file in $TMPDIR (else /tmp): nothing to remove on any end.
std::FILE* MakeSpool() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  SpoolFolder = folder;
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = SpoolFolder + "/velconv-spool.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) close(fd);
  return file;
}

void SpillMemory() {
  if (Spool == nullptr) {
    Spool = MakeSpool();
    if (Spool == nullptr) SpoolFailed();
  }
  if (std::fwrite(Memory.data(), sizeof(SpoolEntry), Memory.size(), Spool) != Memory.size()) SpoolFailed();
  FileEntries += Memory.size();
  Memory.clear();
}

/// Drops the entries from count on: the frame that wrote them was not the last.
void TruncateSpool(std::uint64_t count) {
  if (count >= FileEntries) {
    Memory.resize(static_cast<std::size_t>(count - FileEntries));
  } else {
    Memory.clear();
    if (std::fflush(Spool) != 0 || ftruncate(fileno(Spool), static_cast<off_t>(count * sizeof(SpoolEntry))) != 0 ||
        std::fseek(Spool, static_cast<long>(count * sizeof(SpoolEntry)), SEEK_SET) != 0)
      SpoolFailed();
    FileEntries = count;
  }
  SpoolEntries = count;
}

/// factor: what --mass-weighted still owes every component (species.h).
/// Rounds entries[0, count) of one task into piece.
void EncodeEntryPiece(const SpoolEntry* entries, std::size_t count, double factor, EncodedPiece& piece) {
  piece.Bytes.resize(count * 8);
  piece.Clamped = 0;
  piece.Fault = ComponentFault();
  piece.Index = count;
  for (std::size_t i = 0; i < count; ++i) {
    const SpoolEntry& e = entries[i];
    if (!EncodePair(e.Vx * factor, e.Vy * factor, e.Beyond, Scale, Settings.Clamp, piece.Bytes.data() + i * 8,
                    piece.Clamped, piece.Fault)) {
      piece.Fault.Input = e.Input;
      piece.Fault.Place = e.Place;
      piece.Index = i;
      return;
    }
  }
}

/// The records of pieces[0, tasks) in order; stops at the first fault.
void WritePieces(std::size_t tasks) {
  for (std::size_t t = 0; t < tasks; ++t) {
    const EncodedPiece& piece = Pieces[t];
    if (piece.ReadError != 0)
      Fail(ExitCannotWrite, "cannot read the spool file in " + VisibleText(SpoolFolder) + " back: " +
                                std::strerror(piece.ReadError));
    if (piece.Fault.Kind != Outcome::Fits) FailComponent(piece.Fault);
    WriteRecords(piece.Bytes.data(), piece.Bytes.size());
    Records += piece.Index;
    Clamped += piece.Clamped;
  }
}

/// factor: what --mass-weighted still owes every component (species.h).
/// The file part, then the memory part, each task reading and rounding
/// entries of its own; the records are written in order.
void DrainSpool(double factor) {
  const std::size_t round = WorkerCount();
  if (Pieces.size() < round) Pieces.resize(round);
  if (Spool != nullptr) {
    if (std::fflush(Spool) != 0) SpoolFailed();
    const int fd = fileno(Spool);
    for (std::uint64_t done = 0; done < FileEntries;) {
      const std::uint64_t left = FileEntries - done;
      const std::size_t tasks = static_cast<std::size_t>(
          std::min<std::uint64_t>(round, (left + DrainTaskEntries - 1) / DrainTaskEntries));
      // Each task writes its own piece alone; RunTasks orders the writes
      // before its return, and the file is only read meanwhile.
      auto task = [&](std::size_t t) {
        EncodedPiece& piece = Pieces[t];
        const std::uint64_t first = done + t * DrainTaskEntries;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(DrainTaskEntries, FileEntries - first));
        piece.Entries.resize(n);
        piece.ReadError = 0;
        const std::size_t bytes = n * sizeof(SpoolEntry);
        std::size_t got = 0;
        while (got < bytes) {
          const ssize_t r = pread(fd, reinterpret_cast<char*>(piece.Entries.data()) + got, bytes - got,
                                  static_cast<off_t>(first * sizeof(SpoolEntry) + got));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) {
            piece.ReadError = r < 0 ? errno : EIO;
            break;
          }
          got += static_cast<std::size_t>(r);
        }
        if (piece.ReadError == 0) {
          EncodeEntryPiece(piece.Entries.data(), n, factor, piece);
        } else {
          piece.Bytes.clear();
          piece.Index = 0;
        }
      };
      RunTasks(tasks, task);
      WritePieces(tasks);
      done += std::min<std::uint64_t>(left, static_cast<std::uint64_t>(tasks) * DrainTaskEntries);
    }
  }
  const std::size_t tasks = (Memory.size() + DrainTaskEntries - 1) / DrainTaskEntries;
  if (Pieces.size() < tasks) Pieces.resize(tasks);
  auto task = [&](std::size_t t) {
    Pieces[t].ReadError = 0;
    EncodeEntryPiece(Memory.data() + t * DrainTaskEntries, std::min(DrainTaskEntries, Memory.size() - t * DrainTaskEntries),
                     factor, Pieces[t]);
  };
  RunTasks(tasks, task);
  WritePieces(tasks);
}

/// The runs into the spool in order, on every core: each round fills what
/// the memory part has room for, a full part going to the file first.
void SpoolRuns(const VelocityRun* runs, std::size_t count) {
  struct Segment {
    const VelocityRun* Run;
    std::size_t First, Count, At;
    double Largest, Smallest;
  };
  std::vector<Segment> segments;
  const auto input = static_cast<std::uint32_t>(Input);
  std::size_t r = 0, i = 0;
  while (r < count) {
    if (Memory.size() == MemoryEntries) SpillMemory();
    segments.clear();
    const std::size_t before = Memory.size();
    std::size_t at = before;
    while (r < count && at < MemoryEntries) {
      const std::size_t n = std::min(runs[r].Count - i, MemoryEntries - at);
      if (n > 0) segments.push_back({&runs[r], i, n, at, 0, 0});
      at += n;
      i += n;
      if (i == runs[r].Count) {
        ++r;
        i = 0;
      }
    }
    Memory.resize(at);
    // Each task writes its own entries and segment alone, and the first ones
    // each one of the sums, in the order of the velocities; RunTasks orders
    // all of it before its return.
    auto fill = [&](std::size_t t) {
      if (t < static_cast<std::size_t>(ComponentParts)) {
        const int part = static_cast<int>(t);
        for (const Segment& g : segments) NoteComponentPart(part, g.Run->Vx + g.First, g.Run->Vy + g.First, g.Count);
        return;
      }
      Segment& g = segments[t - ComponentParts];
      const VelocityRun& run = *g.Run;
      double largest = 0, smallest = 0;
      for (std::size_t k = 0; k < g.Count; ++k) {
        const std::size_t j = g.First + k;
        const double vx = run.Vx[j], vy = run.Vy[j];
        Memory[g.At + k] = SpoolEntry(vx, vy, run.FirstPlace + run.Offset[j], input, run.Beyond[j]);
        // As Extremes: the largest and smallest of a set, in any order.
        for (const double v : {vx, vy}) {
          if (!std::isfinite(v)) continue;
          if (v > largest) largest = v;
          if (v < smallest) smallest = v;
        }
      }
      g.Largest = largest;
      g.Smallest = smallest;
    };
    RunTasks(segments.size() + ComponentParts, fill, at - before);
    for (const Segment& g : segments) {
      if (g.Largest > PendingLargest) PendingLargest = g.Largest;
      if (g.Smallest < PendingSmallest) PendingSmallest = g.Smallest;
    }
    SpoolEntries += at - before;
  }
}


}  // namespace sink
