// The frames that velconv's readers deliver, each made a row of velrelax's
// table: the sink hands over a frame's records, and the frame's statistics
// are computed on a thread of its own while the reader goes on with the next
// frames. At most a few frames are held at once, so the memory is that of a
// few frames however many the input has; rows come out in frame order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "velconv/sink.h"
#include "velrelax/relax.h"

class FrameCollector final : public RecordConsumer {
 public:
  /// inFlight: frames whose statistics may be computed at once (1 or more).
  FrameCollector(std::int16_t binCount, double scale, std::size_t inFlight, std::function<void(const FrameRow&)> onRow);
  ~FrameCollector();
  void Records(const unsigned char* records, std::size_t count) override;
  void Moments(const FrameMoments& moments) override;
  void FrameEnd() override;
  /// Waits for the frames still being computed and hands out their rows.
  void Finish();
  const std::vector<FrameRow>& Rows() const { return Done; }

 private:
  struct Job;
  void CompleteOldest();

  std::int16_t BinCount;
  double Scale;
  std::size_t InFlight;
  std::function<void(const FrameRow&)> OnRow;
  std::vector<std::uint8_t> Current;  // the records of the frame being read
  std::vector<std::vector<std::uint8_t>> Spare;  // buffers of completed frames, kept for reuse
  std::deque<std::unique_ptr<Job>> Running;
  std::vector<FrameRow> Done;
  std::uint64_t Frames = 0;
  std::vector<SpeciesSums> Species;  // of the frame being read, from Moments
};
