#include "velrelax/frames.h"

#include <system_error>
#include <utility>

#include "velconv/moments.h"
#include "velconv/sidecar.h"
#include "velconv/species.h"

namespace {

// Records beyond the oldest frame's that may wait in the frames in flight:
// 16 MiB: one frame of 2 million atoms beside the oldest, as many small ones
// as the threads can take.
constexpr std::size_t RecordBudgetBytes = std::size_t{16} << 20;

}  // namespace

struct FrameCollector::Job {
  std::vector<std::uint8_t> Records;
  std::vector<double> Third;  // vz, one a record; empty for a frame of two components
  FrameRow Row;
  bool Finished = false;  // guarded by Lock: Row is the frame's
};

FrameCollector::FrameCollector(std::int16_t binCount, double scale, std::size_t inFlight,
                               std::function<void(const FrameRow&)> onRow, std::size_t threads)
    : BinCount(binCount), Scale(scale), InFlight(inFlight < 1 ? 1 : inFlight), OnRow(std::move(onRow)) {
  if (threads > InFlight) threads = InFlight;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      Workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads (a process or address-space limit); none: the reader computes the rows
    }
  }
}

FrameCollector::~FrameCollector() {
  // A stop in the middle of the input ends the program without unwinding;
  // here only an orderly end stops the workers, once they have taken every
  // job (a job still queued is computed first, its memory still ours).
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Posted.notify_all();  // pairs with the wait in Work: a sleeper sees Stopping
  for (std::thread& worker : Workers) worker.join();
}

void FrameCollector::Work() {
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    // Pairs with the push and notify in FrameEnd: the push is made under
    // Lock, so a worker that tests the queue before it sleeps sees the job,
    // or sleeps first and is woken by the notify after the push. The
    // unlock-lock pair makes the job's records and vz, written by the
    // reader before the push, visible here.
    Posted.wait(hold, [this] { return !Queue.empty() || Stopping; });
    if (Queue.empty()) return;  // Stopping, and nothing left to take
    Job* const job = Queue.front();
    Queue.pop_front();
    hold.unlock();
    // Only this worker touches the job until Finished is set; the reader
    // reads its row only after it has seen Finished.
    ComputeRow(job->Records.data(), job->Records.size() / 8, BinCount, Scale, job->Row,
               job->Third.empty() ? nullptr : job->Third.data());
    hold.lock();
    // Pairs with the wait in CompleteOldest: Finished is set under Lock
    // after every write of the row, so the reader, which tests Finished
    // under Lock, sees the whole row once it sees Finished; notify_all, as
    // the reader waits for one job among the many the workers finish.
    job->Finished = true;
    Computed.notify_all();
  }
}

void FrameCollector::Records(const unsigned char* records, std::size_t count) {
  Current.insert(Current.end(), records, records + 8 * count);
}

void FrameCollector::ThirdComponents(const double* vz, std::size_t count) {
  CurrentThird.assign(vz, vz + count);
}

void FrameCollector::Moments(const FrameMoments& moments) {
  Species = moments.Usable() ? moments.Centred() : std::vector<SpeciesSums>();
  ThreeComponents = moments.Components() == 3;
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
  // The 3D speeds are tested where the frame has a vz that is not 0, as
  // equipartition counts its components.
  if (ThreeComponents && CurrentThird.size() == job->Records.size() / 8) job->Third = std::move(CurrentThird);
  CurrentThird.clear();
  ThreeComponents = false;
  if (!Spare.empty()) {
    Current = std::move(Spare.back());
    Spare.pop_back();
    Current.clear();
  }
  Job* const work = job.get();
  RunningBytes += work->Records.size();
  Running.push_back(std::move(job));
  if (Workers.empty()) {
    ComputeRow(work->Records.data(), work->Records.size() / 8, BinCount, Scale, work->Row,
               work->Third.empty() ? nullptr : work->Third.data());
    work->Finished = true;  // no other thread: no handoff
  } else {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Queue.push_back(work);
    }
    Posted.notify_one();  // pairs with the wait in Work
  }
  // The oldest frames out, while there are too many or they hold too much;
  // the oldest itself is not counted against the budget, so that one frame
  // larger than it still goes through.
  while (Running.size() > InFlight ||
         (Running.size() > 1 && RunningBytes - Running.front()->Records.size() > RecordBudgetBytes))
    CompleteOldest();
}

void FrameCollector::CompleteOldest() {
  Job& oldest = *Running.front();
  if (!Workers.empty()) {
    std::unique_lock<std::mutex> hold(Lock);
    // Pairs with the Finished store and notify in Work (see there).
    Computed.wait(hold, [&] { return oldest.Finished; });
  }
  std::unique_ptr<Job> job = std::move(Running.front());
  Running.pop_front();
  RunningBytes -= job->Records.size();
  Done.push_back(std::move(job->Row));
  OnRow(Done.back());
  Spare.push_back(std::move(job->Records));
}

void FrameCollector::Finish() {
  while (!Running.empty()) CompleteOldest();
}
