// FileFrames: a reading on a thread of its own, its frames taken through a
// bounded handoff, and the readers stopped before they began (read.h).
#include <algorithm>
#include <atomic>
#include <mutex>

#include "python/read.h"

// A reading's state, apart from the FileFrames so that it can outlive it
// (Stop). The reader's thread sets Began once its reading has begun
// and Over when it has returned; takers read both. Stop sets Stopped, which
// the reader reads as it begins; else it reads nothing the takers write but
// through the handoff (Reader is set after the thread has started: the
// thread never touches it). Sequentially consistent
// atomics: each is a flag read on its own, publishing no other data.
// CannotRead is written before the reader's body returns and read after
// Take saw the end: the handoff's lock orders the two.
struct FileFrames::State {
  std::atomic<bool> Began{false}, Over{false}, Stopped{false};
  std::atomic<unsigned long> Taker{0};
  bool CannotRead = false;
  std::string Path;
  std::unique_ptr<ProducerThread<ReadFrame>> Reader;
};

namespace {

// The readers stopped before they began, joined once they are over. Never
// destroyed: a reader left at the process's exit is ended with it.
std::mutex Open;
auto& Orphans = *new std::vector<std::unique_ptr<FileFrames::State>>;

void JoinOrphansOver() {
  std::vector<std::unique_ptr<FileFrames::State>> over;
  {
    std::lock_guard<std::mutex> lock(Open);
    for (auto& orphan : Orphans)
      if (orphan->Over.load()) over.push_back(std::move(orphan));
    Orphans.erase(std::remove(Orphans.begin(), Orphans.end(), nullptr), Orphans.end());
  }
  for (auto& state : over) state->Reader->Stop();
}

}  // namespace

FileFrames::FileFrames(std::string path, ReadRequest request, std::size_t ahead) : Reading(std::make_unique<State>()) {
  JoinOrphansOver();
  State* state = Reading.get();
  state->Path = path;
  // The state outlives the thread: it is destroyed only after a join.
  state->Reader = std::make_unique<ProducerThread<ReadFrame>>(
      ahead, [state, path = std::move(path), request = std::move(request)](const ProducerThread<ReadFrame>::Put& put) {
        const std::optional<ReadFailure> failure = ReadFileFrames(path, request, put, [state] {
          state->Began.store(true);
          return !state->Stopped.load();
        });
        // A reading that failed before it began (a file that cannot be
        // opened) is over all the same.
        state->Began.store(true);
        std::string why;
        if (failure) {
          state->CannotRead = failure->CannotRead;
          why = failure->Message.empty() ? std::string("the file could not be read") : failure->Message;
        }
        state->Over.store(true);
        return why;
      });
}

FileFrames::~FileFrames() { Stop(); }

void FileFrames::Stop() {
  if (!Reading) return;
  Reading->Stopped.store(true);
  Reading->Reader->Close();
  if (Reading->Began.load()) {
    Reading->Reader->Stop();
    Reading.reset();
  } else {
    std::lock_guard<std::mutex> lock(Open);
    Orphans.push_back(std::move(Reading));
  }
  JoinOrphansOver();
}

void FileFrames::TakenBy(unsigned long thread) {
  if (Reading) Reading->Taker.store(thread);
}

FileFrames::Next FileFrames::Take(ReadFrame& frame, ReadFailure& failure, std::chrono::milliseconds patience) {
  if (!Reading) return Next::End;
  std::string why;
  switch (Reading->Reader->Take(frame, why, patience)) {
    case Handoff<ReadFrame>::Taken::Item: return Next::Frame;
    case Handoff<ReadFrame>::Taken::End: return Next::End;
    case Handoff<ReadFrame>::Taken::Waiting: return Next::Waiting;
    case Handoff<ReadFrame>::Taken::Failed: break;
  }
  failure.Message = why;
  failure.CannotRead = Reading->CannotRead;
  return Next::Failed;
}

