/*
 * Implements cancellation as one atomic flag shared by all copies of a context, plus a deadline
 * each copy holds for itself. Blocking waits poll both, and SIGINT reaches the flag through a pipe
 * and a watcher thread.
 */
#include "platform/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/error.h"

namespace quillbank::platform {

Context::Context() : flag_(std::make_shared<Flag>()) {}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context child = *this;
  // A child can only shorten the wait: with 10 s left, asking for 30 s keeps the 10 s.
  if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
  return child;
}

void Context::cancel() const { flag_->cancelled = true; }
bool Context::cancelled() const { return flag_->cancelled.load(); }
bool Context::expired() const { return deadline_ && Clock::now() >= *deadline_; }
std::optional<Context::Clock::time_point> Context::deadline() const { return deadline_; }

std::string Context::errorText() const {
  if (cancelled()) return "context canceled";
  if (expired()) return "context deadline exceeded";
  return "";
}

void Context::check() const {
  // Cancellation is tested first, so a context both cancelled and expired reports canceled, as in
  // errorText.
  if (cancelled()) throw Error("context canceled", ErrorKind::canceled);
  if (expired()) throw Error("context deadline exceeded", ErrorKind::deadlineExceeded);
}

bool Context::sleepFor(Clock::duration duration) const {
  // Short slices keep a cancelled wait responsive without a second wake-up channel.
  auto end = Clock::now() + duration;
  while (!done()) {
    auto now = Clock::now();
    if (now >= end) return true;
    // A 50 ms wait sleeps about 20, 20 and 10 ms.
    auto slice = std::min<Clock::duration>(end - now, std::chrono::milliseconds(20));
    std::this_thread::sleep_for(slice);
  }
  return false;
}

Wait realWait() {
  return [](const Context& context, std::chrono::milliseconds duration) { return context.sleepFor(duration); };
}

namespace {
int interruptPipe[2] = {-1, -1};

// Only write() here, as it is async-signal-safe; cancelling is left to the thread.
void onInterrupt(int) {
  char byte = 1;
  [[maybe_unused]] auto written = ::write(interruptPipe[1], &byte, 1);
}
}  // namespace

void cancelOnInterrupt(const Context& context) {
  // A repeated call does nothing, so the first context stays the one cancelled.
  if (interruptPipe[0] >= 0 || ::pipe2(interruptPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked prompt read must end with EINTR
  ::sigaction(SIGINT, &action, nullptr);
  std::thread([context] {
    char byte;
    // Retries a failed read, such as EINTR; one byte ends the thread, and later interrupts change
    // nothing.
    while (::read(interruptPipe[0], &byte, 1) < 0) {
    }
    context.cancel();
  }).detach();
}

}  // namespace quillbank::platform
