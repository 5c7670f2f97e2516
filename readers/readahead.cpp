#include "readers/readahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Piece {
  // Left uninitialised: the thread's first writes fault its pages in, on
  // its own time rather than before it starts.
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0, Taken = 0;
  PieceEnd End = PieceEnd::More;
  std::string Error;
  std::uint64_t Consumed = 0;
};

}  // namespace

// The reader's and the thread's: made at the first Start of its input and
// kept to the input's end. The reader destroys it only after joining the
// thread (Stop), so the thread never outlives what it uses.
struct ReadAhead::Ring {
  std::mutex Lock;
  std::condition_variable Filled;  // Ready rose
  std::condition_variable Freed;   // Ready fell, or Stop was set
  // Guarded by Lock:
  std::size_t Head = 0;   // the next piece to take
  std::size_t Ready = 0;  // pieces made and not yet taken, from Head on
  bool Stop = false;
  // Pieces [Head, Head + Ready) belong to the reader, the others to the
  // thread; a piece changes hands only as Ready changes, under Lock.
  std::vector<Piece> Pieces;
  std::size_t PieceBytes = std::size_t{1} << 20;
  Producer Make = nullptr;
  void* Context = nullptr;
  std::thread Thread;
  bool Threaded = false;  // else the reader calls Make itself
};

namespace {

void Serve(ReadAhead::Ring* ring) {
  const std::size_t count = ring->Pieces.size();
  std::size_t next = 0;  // the piece this thread fills next: Head + Ready
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(ring->Lock);
      // Pairs with the Ready decrement in Take and the Stop store
      // in Stop, both under Lock and followed by Freed's notify:
      // the predicate is read under Lock, so no wake-up is missed, and the
      // unlock-lock pair orders the reader's last reads of the piece before
      // this thread's writes to it.
      ring->Freed.wait(hold, [&] { return ring->Ready < count || ring->Stop; });
      if (ring->Stop) break;
    }
    Piece& piece = ring->Pieces[next];
    piece.Taken = 0;
    piece.Error.clear();
    piece.Size = ring->Make(ring->Context, piece.Bytes.get(), ring->PieceBytes, piece.End, piece.Error, piece.Consumed);
    const bool last = piece.End != PieceEnd::More;
    {
      std::lock_guard<std::mutex> hold(ring->Lock);
      // Pairs with the Filled wait in Take: the piece's writes
      // above happen before this increment, made under Lock.
      ++ring->Ready;
    }
    ring->Filled.notify_one();
    next = (next + 1) % count;
    if (last) break;  // nothing follows an end or a fault
  }
  // The thread's end synchronises with the join in Stop: its last writes
  // (the producer's state, the ring) happen before Stop returns.
}

}  // namespace

ReadAhead::ReadAhead() = default;

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Start(Producer producer, void* context) {
  Stop();
  if (Ring_ == nullptr) {
    Ring_ = std::make_unique<Ring>();
    std::size_t count = 8;
    // Test hook: small pieces in a ring of two, for many handoffs.
    if (std::getenv("VELCONV_STRESS") != nullptr) {
      Ring_->PieceBytes = 61;
      count = 2;
    }
    Ring_->Pieces.resize(count);
    for (Piece& piece : Ring_->Pieces) piece.Bytes.reset(new char[Ring_->PieceBytes]);
  }
  Ring& ring = *Ring_;
  ring.Make = producer;
  ring.Context = context;
  ring.Head = 0;
  ring.Ready = 0;
  ring.Stop = false;
  // The thread's start orders the writes above (and the producer's state,
  // made ready by the caller) before its first read.
  try {
    ring.Thread = std::thread(Serve, Ring_.get());
    ring.Threaded = true;
  } catch (const std::system_error&) {
    ring.Threaded = false;  // the reader inflates as it reads
  }
}

bool ReadAhead::Active() const { return Ring_ != nullptr && Ring_->Make != nullptr; }

std::size_t ReadAhead::Take(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed) {
  Ring& ring = *Ring_;
  if (!ring.Threaded) return ring.Make(ring.Context, out, room, end, error, consumed);
  std::unique_lock<std::mutex> hold(ring.Lock);
  // Pairs with the Ready increment in Serve: see there.
  ring.Filled.wait(hold, [&] { return ring.Ready > 0; });
  hold.unlock();
  // The piece at Head is the reader's until Ready falls.
  Piece& piece = ring.Pieces[ring.Head];
  const std::size_t take = std::min(room, piece.Size - piece.Taken);
  std::memcpy(out, piece.Bytes.get() + piece.Taken, take);
  piece.Taken += take;
  consumed = piece.Consumed;
  end = PieceEnd::More;
  if (piece.Taken < piece.Size) return take;
  end = piece.End;
  if (end == PieceEnd::Failed) error = piece.Error;
  // An end or fault stays at Head: a later call is told it again.
  if (end != PieceEnd::More) return take;
  hold.lock();
  ring.Head = (ring.Head + 1) % ring.Pieces.size();
  --ring.Ready;  // pairs with the Freed wait in Serve
  hold.unlock();
  ring.Freed.notify_one();
  return take;
}

void ReadAhead::Stop() {
  if (!Active()) return;
  Ring& ring = *Ring_;
  if (ring.Threaded) {
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      ring.Stop = true;  // pairs with the Freed wait in Serve
    }
    ring.Freed.notify_one();
    // The thread's end happens before join returns: after it nothing of the
    // thread touches the ring or the producer's state.
    ring.Thread.join();
    ring.Threaded = false;
  }
  ring.Make = nullptr;
  ring.Context = nullptr;
}
