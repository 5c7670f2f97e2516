// The frames that velconv's readers deliver, each made a row of velrelax's
// table: the sink hands over a frame's records, and the frame's statistics
// are computed by a few threads of the collector's own while the reader goes
// on with the next frames. A few frames' records are held at once (at most
// inFlight frames, and no more than a budget of records beyond the oldest),
// so the memory is that of a few frames however many the input has; rows
// come out in frame order, each as ComputeRow gives it alone.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velconv/sink.h"
#include "velrelax/relax.h"

class FrameCollector final : public RecordConsumer {
 public:
  /// inFlight: frames whose statistics may be computed at once (1 or more),
  /// on up to threads threads (0: the rows are computed on the reader's).
  FrameCollector(std::int16_t binCount, double scale, std::size_t inFlight, std::function<void(const FrameRow&)> onRow,
                 std::size_t threads = 2);
  ~FrameCollector();
  FrameCollector(const FrameCollector&) = delete;
  FrameCollector& operator=(const FrameCollector&) = delete;
  void Records(const unsigned char* records, std::size_t count) override;
  void Moments(const FrameMoments& moments) override;
  bool WantsThirdComponents() const override { return true; }
  void ThirdComponents(const double* vz, std::size_t count) override;
  void FrameEnd() override;
  /// Waits for the frames still being computed and hands out their rows.
  void Finish();
  const std::vector<FrameRow>& Rows() const { return Done; }

 private:
  struct Job;
  void CompleteOldest();
  void Work();

  std::int16_t BinCount;
  double Scale;
  std::size_t InFlight;
  std::function<void(const FrameRow&)> OnRow;
  std::vector<std::uint8_t> Current;  // the records of the frame being read
  std::vector<double> CurrentThird;   // its vz, one a record, where the input has a z component
  std::vector<std::vector<std::uint8_t>> Spare;  // buffers of completed frames, kept for reuse
  std::deque<std::unique_ptr<Job>> Running;  // the reader's alone: every frame not yet handed out, in order
  std::size_t RunningBytes = 0;  // of the records of Running
  std::vector<FrameRow> Done;
  std::uint64_t Frames = 0;
  std::vector<SpeciesSums> Species;  // of the frame being read, from Moments
  bool ThreeComponents = false;      // likewise: a vz that is not 0

  // The handoff between the reader and the workers, all of it under Lock.
  std::mutex Lock;
  std::condition_variable Posted;    // a job in Queue, or Stopping
  std::condition_variable Computed;  // a job's Finished set
  std::deque<Job*> Queue;            // jobs no worker has taken yet
  bool Stopping = false;
  std::vector<std::thread> Workers;
};
