// A bounded handoff of items from one producer thread to one consumer: the
// reader of a file puts each frame as it completes, the Python generator
// takes them one at a time. At most Capacity items wait, so a trajectory of
// any length is held a few frames at a time; either side can end it early.
//
// Why this is race-free, in the terms of the C++ memory model: every field
// below (Items, Finished, Closed, WaitingForRoom, Failure) is read and
// written only while Lock is held. A mutex's unlock synchronizes with the next lock of it
// ([thread.mutex.requirements.mutex]), so whatever the producer wrote into an
// item before Put moved it in (the velocity buffers, filled without any lock)
// happens before whatever the consumer reads of it after Take moved it out:
// the writes are sequenced before Put's unlock, the reads after Take's lock.
// The same edge carries Finish's error to the consumer and Close's flag to the
// producer. A wait is for a predicate re-checked under the lock after every
// wake-up, and every change to a predicate is made under the lock before the
// notification, so neither a spurious wake-up nor a notification sent while
// the other side was between its check and its wait is missed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

template <class T>
class Handoff {
 public:
  explicit Handoff(std::size_t capacity) : Capacity(capacity == 0 ? 1 : capacity) {}

  /// Producer: waits while Capacity items wait. False once the consumer has
  /// closed (the item is dropped): the producer should stop.
  bool Put(T item) {
    std::unique_lock<std::mutex> lock(Lock);
    WaitingForRoom = true;
    Room.wait(lock, [&] { return Closed || Items.size() < Capacity; });
    WaitingForRoom = false;
    if (Closed) return false;
    Items.push_back(std::move(item));
    lock.unlock();
    Ready.notify_one();
    return true;
  }
  /// Producer: no item follows; failure (non-empty) is reported after the
  /// items already put.
  void Finish(std::string failure = {}) {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Finished = true;
      Failure = std::move(failure);
    }
    Ready.notify_one();
  }
  /// Whether the producer waits in Put for the consumer to take an item.
  bool ProducerWaiting() const {
    std::lock_guard<std::mutex> lock(Lock);
    return WaitingForRoom;
  }
  /// Producer: whether the consumer has gone, to stop without another Put.
  bool ConsumerGone() const {
    std::lock_guard<std::mutex> lock(Lock);
    return Closed;
  }

  enum class Taken { Item, End, Failed, Waiting };
  /// Consumer: the next item, or End (with Failure where the producer
  /// failed) once the items are all taken; Waiting when none came within
  /// patience, so that the caller can look at its own signals and call again.
  Taken Take(T& item, std::string& failure, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(Lock);
    if (!Ready.wait_for(lock, patience, [&] { return Finished || !Items.empty(); })) return Taken::Waiting;
    if (Items.empty()) {
      failure = Failure;
      return Failure.empty() ? Taken::End : Taken::Failed;
    }
    item = std::move(Items.front());
    Items.pop_front();
    lock.unlock();
    Room.notify_one();
    return Taken::Item;
  }
  /// Consumer: takes nothing more. The items waiting are dropped and a
  /// producer waiting for room is woken, to find Put false.
  void Close() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(Lock);
      Closed = true;
      dropped.swap(Items);
    }
    Room.notify_one();
  }

 private:
  const std::size_t Capacity;
  mutable std::mutex Lock;
  std::condition_variable Ready, Room;
  std::deque<T> Items;
  bool Finished = false, Closed = false, WaitingForRoom = false;
  std::string Failure;
};

/// A producer on a thread of its own feeding a Handoff. The body gets a put
/// function (false once the consumer has gone, when the body should return)
/// and returns "" or why it failed; an exception it lets out is a failure
/// too. Stop, or the destructor, closes the handoff and joins the thread.
/// The handoff is made before the thread starts and outlives it: the
/// thread's construction synchronizes with the start of its body, and the
/// body's end with join's return ([thread.thread.constr], [thread.thread.member]).
template <class T>
class ProducerThread {
 public:
  using Put = std::function<bool(T)>;
  ProducerThread(std::size_t capacity, std::function<std::string(const Put&)> body) : Items(capacity) {
    Worker = std::thread([this, body = std::move(body)] {
      std::string failure;
      try {
        failure = body([this](T item) { return Items.Put(std::move(item)); });
      } catch (const std::exception& error) {
        failure = error.what()[0] ? error.what() : "the reader failed";
      } catch (...) {
        failure = "the reader failed";
      }
      Items.Finish(std::move(failure));
    });
  }
  ProducerThread(const ProducerThread&) = delete;
  ProducerThread& operator=(const ProducerThread&) = delete;
  ~ProducerThread() { Stop(); }

  typename Handoff<T>::Taken Take(T& item, std::string& failure, std::chrono::milliseconds patience) {
    return Items.Take(item, failure, patience);
  }
  bool ProducerWaiting() const { return Items.ProducerWaiting(); }
  /// Ends the producer early without waiting for its thread: its next Put
  /// is refused. Stop still joins it.
  void Close() { Items.Close(); }
  /// Ends the producer early (or after its end) and waits for its thread.
  void Stop() {
    Items.Close();
    if (Worker.joinable()) Worker.join();
  }

 private:
  Handoff<T> Items;
  std::thread Worker;
};
