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

// Made once and never destroyed: a Fail on the reading thread exits while
// the read-ahead thread may still be inflating, and what it uses (this, and
// the producers' buffers) must outlive it.
struct Ring {
  std::mutex Lock;
  std::condition_variable Filled;  // Ready rose, or Exited was set
  std::condition_variable Freed;   // Ready fell, or Stop was set
  // Guarded by Lock:
  std::size_t Head = 0;   // the next piece to take
  std::size_t Ready = 0;  // pieces made and not yet taken, from Head on
  bool Stop = false;
  bool Exited = true;
  // Pieces [Head, Head + Ready) belong to the reader, the others to the
  // thread; a piece changes hands only as Ready changes, under Lock.
  std::vector<Piece> Pieces;
  Producer Make = nullptr;
  bool Threaded = false;  // else the reader calls Make itself
};

Ring* Shared = nullptr;
std::size_t PieceBytes = std::size_t{1} << 20;

void Serve(Ring* ring) {
  const std::size_t count = ring->Pieces.size();
  std::size_t next = 0;  // the piece this thread fills next: Head + Ready
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(ring->Lock);
      // Pairs with the Ready decrement in TakeReadAhead and the Stop store
      // in StopReadAhead, both under Lock and followed by Freed's notify:
      // the predicate is read under Lock, so no wake-up is missed, and the
      // unlock-lock pair orders the reader's last reads of the piece before
      // this thread's writes to it.
      ring->Freed.wait(hold, [&] { return ring->Ready < count || ring->Stop; });
      if (ring->Stop) break;
    }
    Piece& piece = ring->Pieces[next];
    piece.Taken = 0;
    piece.Error.clear();
    piece.Size = ring->Make(piece.Bytes.get(), PieceBytes, piece.End, piece.Error, piece.Consumed);
    const bool last = piece.End != PieceEnd::More;
    {
      std::lock_guard<std::mutex> hold(ring->Lock);
      // Pairs with the Filled wait in TakeReadAhead: the piece's writes
      // above happen before this increment, made under Lock.
      ++ring->Ready;
    }
    ring->Filled.notify_one();
    next = (next + 1) % count;
    if (last) break;  // nothing follows an end or a fault
  }
  std::lock_guard<std::mutex> hold(ring->Lock);
  // Pairs with the Exited wait in StopReadAhead; notified under Lock, since
  // the waiter may reuse the ring as soon as it sees Exited.
  ring->Exited = true;
  ring->Filled.notify_all();
}

}  // namespace

void StartReadAhead(Producer producer) {
  if (Shared == nullptr) {
    Shared = new Ring;
    std::size_t count = 8;
    // Test hook: small pieces in a ring of two, for many handoffs.
    if (std::getenv("VELCONV_STRESS") != nullptr) {
      PieceBytes = 61;
      count = 2;
    }
    Shared->Pieces.resize(count);
    for (Piece& piece : Shared->Pieces) piece.Bytes.reset(new char[PieceBytes]);
  }
  Ring& ring = *Shared;
  ring.Make = producer;
  ring.Head = 0;
  ring.Ready = 0;
  ring.Stop = false;
  ring.Exited = false;
  // The thread's start orders the writes above before its first read.
  try {
    std::thread(Serve, Shared).detach();
    ring.Threaded = true;
  } catch (const std::system_error&) {
    ring.Threaded = false;  // the reader inflates as it reads
    ring.Exited = true;
  }
}

bool ReadAheadActive() { return Shared != nullptr && Shared->Make != nullptr; }

std::size_t TakeReadAhead(char* out, std::size_t room, PieceEnd& end, std::string& error, std::uint64_t& consumed) {
  Ring& ring = *Shared;
  if (!ring.Threaded) return ring.Make(out, room, end, error, consumed);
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

void StopReadAhead() {
  if (Shared == nullptr || Shared->Make == nullptr) return;
  Ring& ring = *Shared;
  std::unique_lock<std::mutex> hold(ring.Lock);
  ring.Stop = true;  // pairs with the Freed wait in Serve
  ring.Freed.notify_one();
  // Pairs with the Exited store in Serve: after it the thread touches
  // neither the ring nor the producer's state.
  ring.Filled.wait(hold, [&] { return ring.Exited; });
  ring.Make = nullptr;
}
