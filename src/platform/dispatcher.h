#pragma once
// Sending numbered items in order from a fixed pool of worker threads, at the pace a peer allows.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/context.h"
#include "platform/token_bucket.h"

namespace quillbank::platform {

// This class is what a dispatch asks of the one who runs it: what to do with each item, its work,
// and what its outcome means. The hooks marked "under the lock" run one at a time, in the order of
// the dispatch's events, so that what they count and report needs no lock of its own; they must not
// call the dispatcher back (work() may).
class DispatchPlan {
 public:
  // What becomes of an item whose turn has come.
  enum class Turn {
    send,  // it goes to a worker, once the pause and the rate allow
    skip,  // it needs nothing; the dispatch goes on with the next item
    hold,  // it waits until an item in flight settles (one whose outcome decides it), then is looked at again
  };
  // What an item's outcome means for the items after it.
  enum class Outcome {
    done,    // an answer as expected: it counts towards widening the window again
    failed,  // a failure of this item alone: the others go on
    stop,    // nothing more is sent; the items in flight settle
  };

  virtual ~DispatchPlan() = default;

  // Under the lock, on the dispatching thread, once a place in the window is free. The same item
  // may be looked at again after `hold`, and after the dispatch waited for the pause or the rate:
  // only `skip` is final.
  virtual Turn consider(size_t item) = 0;
  // Under the lock: `item` is handed to a worker and is in flight until it settles.
  virtual void sent(size_t item) {}
  // On the thread of worker `worker` (0 to parallel - 1, so that a worker's state, such as its
  // connection, can be kept by its index), outside the lock: the item's requests. An exception stops
  // the dispatch and is thrown again by run(); the item is then not settled.
  virtual void work(int worker, size_t item) = 0;
  // Under the lock, on the same thread, once `work` has returned.
  virtual Outcome settle(int worker, size_t item) = 0;
  // Under the lock: at most `window` items are in flight from now on.
  virtual void windowChanged(int window) {}
};

struct DispatchSettings {
  int parallel = 1;  // the workers, and so the widest window
  double rate = 0;   // requests a second at most, over all workers; 0: no limit
  double burst = 0;  // requests that may go at once after a quiet spell; 0: a second's worth
  // The wall clock (throttled answers name instants of it) and the wait of pauses and the rate.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  Wait wait = realWait();
};

// This class dispatches items 0 to n - 1 in order to a fixed pool of worker threads, fed by one
// dispatching thread (the caller's) under a mutex and a condition variable. A fixed pool bounds the
// connections a peer sees and lets each worker reuse its own from item to item.
//
// An item is looked at only when a place in the window of items in flight is free, so that with one
// worker every item is looked at after the one before it has settled, exactly as if they were sent
// one after another. A throttled answer (throttled()) pauses every new request until the instant the
// peer named and halves the window, once per pause and never below 1; the window grows back by one
// after as many `done` outcomes in a row as it holds, up to `parallel`. A token bucket holds the
// requests to `rate` a second. A `stop` outcome, an exception of a hook or a cancelled context ends
// the dispatch, and the items in flight settle first. After a cancellation the item whose turn it
// was still goes out, so that its work can report the interrupt even when nothing else was in
// flight; nothing follows it.
class Dispatcher {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  Dispatcher(const Context& context, DispatchSettings settings, DispatchPlan& plan);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dispatches items 0 to `count` - 1 on the calling thread and returns once every item handed out
  // has settled. The first exception of a hook is thrown once every worker has ended. Runs once.
  void run(size_t count);

  // For a worker, during its work. A throttled answer: no new request goes before `until`, for any
  // worker, and the window is halved unless a pause was already running (answers to requests sent
  // before it tell nothing new). `note`, when given, runs under the same hold of the lock (as a hook
  // does), so that a note of the throttle keeps its place among the hooks' notes.
  void throttled(TimePoint until, const std::function<void()>& note = {});
  // For a worker, before a further request of its item (a retry, the next part of the item): waits
  // `delay` (the item's own back-off), then out the pause and for the rate. False when the context
  // ended or the dispatch stopped first: the request should not go.
  bool nextRequest(std::chrono::milliseconds delay = {});
  // Runs `step` under the lock (as a hook), in turn with the hooks: a worker's note in the middle of
  // its work.
  void note(const std::function<void()>& step);

 private:
  enum class Step { send, skip, stop };

  void dispatch(size_t count);
  Step awaitTurn(size_t item, std::unique_lock<std::mutex>& lock);
  void work(int worker);
  std::optional<size_t> nextItem();
  void settle(int worker, size_t item, std::exception_ptr fault);
  TimePoint readyAt(TimePoint now) const;
  void setWindow(int window);
  void keepFault(std::exception_ptr fault);

  Context context_;
  DispatchSettings settings_;
  DispatchPlan& plan_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> queue_;  // handed out, not yet taken by a worker
  int inFlight_ = 0;
  int window_;
  int streak_ = 0;  // `done` outcomes since the window last changed or an item failed
  TimePoint pausedUntil_{};
  TokenBucket bucket_;
  bool stopping_ = false;
  bool dispatched_ = false;  // the dispatcher has handed out its last item
  std::exception_ptr fault_;
};

}  // namespace quillbank::platform
