#include "platform/dispatcher.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillbank::platform {

namespace {

using std::chrono::milliseconds;

// A wait lasts at most this long before the clock is read again, so that a wall clock set forward
// ends a pause in time.
constexpr milliseconds kLongestWait = std::chrono::seconds(60);

milliseconds waitFor(Dispatcher::TimePoint ready, Dispatcher::TimePoint now) {
  return std::min(std::chrono::ceil<milliseconds>(ready - now), kLongestWait);
}

// Without a burst of its own, the bucket lets a second's worth of requests go at once.
double burstOf(const DispatchSettings& settings) { return settings.burst > 0 ? settings.burst : settings.rate; }

}  // namespace

Dispatcher::Dispatcher(const Context& context, DispatchSettings settings, DispatchPlan& plan)
    : context_(context),
      settings_(std::move(settings)),
      plan_(plan),
      window_(std::max(1, settings_.parallel)),
      bucket_(settings_.rate, burstOf(settings_)) {
  settings_.parallel = window_;
}

void Dispatcher::run(size_t count) {
  std::vector<std::thread> workers;
  try {
    for (int i = 0; i < settings_.parallel; ++i) workers.emplace_back([this, i] { work(i); });
    dispatch(count);
  } catch (...) {
    std::lock_guard lock(mutex_);
    keepFault(std::current_exception());
  }
  {
    std::lock_guard lock(mutex_);
    dispatched_ = true;
    changed_.notify_all();
  }
  // Workers take what was handed out before they end, so every item in flight settles first.
  for (auto& worker : workers) worker.join();
  if (fault_) std::rethrow_exception(fault_);
}

void Dispatcher::dispatch(size_t count) {
  for (size_t item = 0; item < count; ++item) {
    std::unique_lock lock(mutex_);
    Step step = awaitTurn(item, lock);
    if (step == Step::stop) return;
    if (step == Step::skip) continue;
    ++inFlight_;
    plan_.sent(item);
    queue_.push_back(item);
    changed_.notify_all();
    // After an interrupt the item just handed out is the last: its work meets the interrupt and can
    // report it even when nothing else was in flight.
    if (context_.cancelled()) return;
  }
}

Dispatcher::Step Dispatcher::awaitTurn(size_t item, std::unique_lock<std::mutex>& lock) {
  bool waitCut = false;
  for (;;) {
    // With a full window nothing could be sent anyway, and looking at the item only now keeps every
    // decision where one request at a time would make it.
    changed_.wait(lock, [&] { return stopping_ || inFlight_ < window_; });
    if (stopping_) return Step::stop;
    DispatchPlan::Turn turn = plan_.consider(item);
    if (turn == DispatchPlan::Turn::skip) return Step::skip;
    if (turn == DispatchPlan::Turn::hold) {
      if (inFlight_ == 0) throw std::logic_error("a dispatch held an item with nothing in flight");
      changed_.wait(lock);
      continue;
    }
    auto now = settings_.now();
    auto ready = readyAt(now);
    // An interrupted wait sends the item all the same: its work reports the interrupt.
    if (waitCut || ready <= now) {
      bucket_.take(now);
      return Step::send;
    }
    lock.unlock();
    waitCut = !settings_.wait(context_, waitFor(ready, now));
    lock.lock();
  }
}

void Dispatcher::work(int worker) {
  while (auto item = nextItem()) {
    std::exception_ptr fault;
    try {
      plan_.work(worker, *item);
    } catch (...) {
      fault = std::current_exception();
    }
    settle(worker, *item, fault);
  }
}

std::optional<size_t> Dispatcher::nextItem() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queue_.empty() || dispatched_; });
  if (queue_.empty()) return std::nullopt;
  size_t item = queue_.front();
  queue_.pop_front();
  return item;
}

void Dispatcher::settle(int worker, size_t item, std::exception_ptr fault) {
  std::lock_guard lock(mutex_);
  --inFlight_;
  changed_.notify_all();
  if (fault) return keepFault(fault);
  try {
    switch (plan_.settle(worker, item)) {
      case DispatchPlan::Outcome::done:
        if (window_ < settings_.parallel && ++streak_ >= window_) setWindow(window_ + 1);
        break;
      case DispatchPlan::Outcome::failed:
        streak_ = 0;
        break;
      case DispatchPlan::Outcome::stop:
        streak_ = 0;
        stopping_ = true;
        break;
    }
  } catch (...) {
    keepFault(std::current_exception());
  }
}

void Dispatcher::throttled(TimePoint until, const std::function<void()>& note) {
  std::lock_guard lock(mutex_);
  auto now = settings_.now();
  if (pausedUntil_ <= now) setWindow(std::max(1, window_ / 2));
  pausedUntil_ = std::max(pausedUntil_, until);
  if (note) note();
}

bool Dispatcher::nextRequest(milliseconds delay) {
  if (delay > milliseconds(0) && !settings_.wait(context_, delay)) return false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_ || context_.done()) return false;
    auto now = settings_.now();
    auto ready = readyAt(now);
    if (ready <= now) {
      bucket_.take(now);
      return true;
    }
    lock.unlock();
    bool waited = settings_.wait(context_, waitFor(ready, now));
    lock.lock();
    if (!waited) return false;
  }
}

void Dispatcher::note(const std::function<void()>& step) {
  std::lock_guard lock(mutex_);
  step();
}

// Called with the lock held.
Dispatcher::TimePoint Dispatcher::readyAt(TimePoint now) const { return std::max(pausedUntil_, bucket_.readyAt(now)); }

// Called with the lock held.
void Dispatcher::setWindow(int window) {
  streak_ = 0;
  if (window == window_) return;
  window_ = window;
  changed_.notify_all();
  plan_.windowChanged(window_);
}

// Called with the lock held: the first fault is the one reported.
void Dispatcher::keepFault(std::exception_ptr fault) {
  if (!fault_) fault_ = fault;
  stopping_ = true;
  changed_.notify_all();
}

}  // namespace quillbank::platform
