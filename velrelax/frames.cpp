#include "velrelax/frames.h"

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "velconv/moments.h"
#include "velconv/sidecar.h"
#include "velconv/species.h"

struct FrameCollector::Job {
  std::vector<std::uint8_t> Records;
  FrameRow Row;
  std::thread Worker;  // not joinable when the row was computed on the reader's thread
};

FrameCollector::FrameCollector(std::int16_t binCount, double scale, std::size_t inFlight,
                               std::function<void(const FrameRow&)> onRow)
    : BinCount(binCount), Scale(scale), InFlight(inFlight < 1 ? 1 : inFlight), OnRow(std::move(onRow)) {}

FrameCollector::~FrameCollector() {
  // A stop in the middle of the input ends the program without unwinding;
  // here only an orderly end joins what is left.
  for (const std::unique_ptr<Job>& job : Running)
    if (job->Worker.joinable()) job->Worker.join();
}

void FrameCollector::Records(const unsigned char* records, std::size_t count) {
  Current.insert(Current.end(), records, records + 8 * count);
}

void FrameCollector::Moments(const FrameMoments& moments) {
  Species = moments.Usable() ? moments.Centred() : std::vector<SpeciesSums>();
}

void FrameCollector::FrameEnd() {
  auto job = std::make_unique<Job>();
  job->Row.Frame = ++Frames;
  // The temperatures in units of the mass the records are weighted to, m0.
  job->Row.Shares = JudgeEquipartition(Species, ReferenceMass());
  job->Row.Species = std::move(Species);
  Species.clear();
  job->Row.Timestep = SidecarCurrentTimestep();
  job->Row.Time = SidecarCurrentTime();
  job->Records = std::move(Current);
  Current.clear();
  if (!Spare.empty()) {
    Current = std::move(Spare.back());
    Spare.pop_back();
    Current.clear();
  }
  Job* const work = job.get();
  try {
    // The worker writes only its own job's row; the join in CompleteOldest
    // pairs with the worker's end, so the reader sees the whole row.
    work->Worker = std::thread([work, this] {
      ComputeRow(work->Records.data(), work->Records.size() / 8, BinCount, Scale, work->Row);
    });
  } catch (const std::system_error&) {
    // No thread to be had (a process or address-space limit): the same row here.
    ComputeRow(work->Records.data(), work->Records.size() / 8, BinCount, Scale, work->Row);
  }
  Running.push_back(std::move(job));
  if (Running.size() > InFlight) CompleteOldest();
}

void FrameCollector::CompleteOldest() {
  std::unique_ptr<Job> job = std::move(Running.front());
  Running.pop_front();
  if (job->Worker.joinable()) job->Worker.join();
  Done.push_back(std::move(job->Row));
  OnRow(Done.back());
  Spare.push_back(std::move(job->Records));
}

void FrameCollector::Finish() {
  while (!Running.empty()) CompleteOldest();
}
