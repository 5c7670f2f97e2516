// The frames of an engine's file, read by velconv's readers on a thread of
// their own and handed one at a time to the Python generator (handoff.h),
// each in buffers that become numpy arrays without a copy.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/handoff.h"
#include "velconv/moments.h"

/// One frame as read: the velocities row by row (Dimensions a row), each
/// atom's type as an index into TypeNames, its mass where known.
struct ReadFrame {
  std::vector<double> Velocities;
  int Dimensions = 2;
  std::vector<std::uint32_t> TypeCodes;   ///< empty: the file names no type
  std::vector<std::string> TypeNames;
  std::vector<double> Masses;             ///< empty: no mass known
  std::optional<std::uint64_t> Timestep;
  std::optional<double> Time;
  std::string Units;                      ///< as the file names them; empty: none
  std::uint64_t Number = 0;               ///< from 1
  /// The sums equipartition is judged from, as velconv's sink makes them of
  /// this frame: of the velocities as read (before the weighting), a species
  /// by type and mass where velconv's reading has the atoms' types.
  FrameMoments Moments;
};

/// Why a read stopped: the message velconv gives, and whether it is the
/// file that cannot be read (an OSError in Python) or its content.
struct ReadFailure {
  std::string Message;
  bool CannotRead = false;
};

/// velconv's options, as the readers take them.
struct ReadRequest {
  std::string Format;              ///< a keyword; empty: from the content
  std::string ColumnX, ColumnY;    ///< empty: vx and vy
  std::string ArrayName;           ///< a .npz's array
  std::vector<std::string> Types;  ///< the types kept; empty: all
  std::vector<std::pair<std::string, double>> Masses;  ///< by type, over the file's
  double ReferenceMass = 0;        ///< m0 of the weighting; 0: the frame's lightest
  bool MassWeighted = false;       ///< v sqrt(m / m0)
  bool Species = true;             ///< each atom's type and mass, where the file has them
  std::string Units;               ///< over the file's; empty: the file's
};

/// Reads path into frames, a few ahead of the taker.
///
/// Each reading has its own open input: several FileFrames read at once,
/// from one thread or many. Stop does not wait for a reader that has not
/// begun: it ends by itself (at once when it begins), and is joined later.
class FileFrames {
 public:
  FileFrames(std::string path, ReadRequest request, std::size_t ahead);
  ~FileFrames();
  FileFrames(const FileFrames&) = delete;
  FileFrames& operator=(const FileFrames&) = delete;
  /// The next frame, false at the end; a failure after the frames before it.
  /// patience bounds one wait, so that the caller can look at its signals.
  enum class Next { Frame, End, Failed, Waiting };
  Next Take(ReadFrame& frame, ReadFailure& failure, std::chrono::milliseconds patience);
  /// Stops the reader (at its next frame) and waits for it where it has begun.
  void Stop();
  /// Taker: the thread that takes the frames, as the host names it.
  void TakenBy(unsigned long thread);

  struct State;

 private:
  std::unique_ptr<State> Reading;  // null once stopped
};

/// Reads the whole of path into put, one frame at a time (read.cpp, over
/// the readers' library); put returns false when the taker has gone, and
/// the read then ends early. Returns the failure, if any.
/// began is called once the reading holds the readers; false from it ends
/// the reading there (the taker has gone).
std::optional<ReadFailure> ReadFileFrames(const std::string& path, const ReadRequest& request,
                                          const ProducerThread<ReadFrame>::Put& put, const std::function<bool()>& began);
