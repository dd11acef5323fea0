#pragma once
// Cancellation and deadlines for everything that blocks: requests, retry waits, sign-in waits.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillbank::platform {

// This class carries a cancelled flag and an optional deadline; a child shares its parent's flag.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context();
  // A child that is done when the parent is, or when `deadline` passes.
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  void cancel() const;
  bool cancelled() const;
  bool expired() const;
  bool done() const { return cancelled() || expired(); }
  std::optional<Clock::time_point> deadline() const;

  // "context canceled" or "context deadline exceeded"; empty while not done.
  std::string errorText() const;
  // Throws the context's error (kind canceled or deadlineExceeded) when it is done.
  void check() const;
  // Waits for `duration`; returns false (without throwing) when the context ends first.
  bool sleepFor(Clock::duration duration) const;

 private:
  struct Flag {
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<Flag> flag_;
  std::optional<Clock::time_point> deadline_;
};

// Waits `duration` under `context`: true when the whole duration passed, false when the context
// ended first. Whatever waits (retry delays, polls) takes one, so that tests can stand in for time.
using Wait = std::function<bool(const Context& context, std::chrono::milliseconds duration)>;

// The real wait: Context::sleepFor.
Wait realWait();

// Makes SIGINT cancel `context` instead of ending the process (a watcher thread reads a self-pipe).
void cancelOnInterrupt(const Context& context);

}  // namespace quillbank::platform
