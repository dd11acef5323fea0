/*
 * Shares the hashing of a purchase file between a helper thread and the thread reading its
 * records. Either one may advance the file digest, a step at a time under a mutex, and either may
 * claim chunks of rows through an atomic index. Rows can be claimed only once published.
 */
#include "purchases/hashing_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quillbank::purchases {

namespace {

// Large enough that a step costs far more than its lock, small enough that the reading thread
// never waits long for the bytes behind it to be hashed.
constexpr size_t kDigestStep = 1u << 20;

}  // namespace

Background::Background(bool parallel, std::function<void()> task) : task_(std::move(task)) {
  if (parallel) {
    try {
      worker_ = std::thread([this] { run(); });
      return;
    } catch (const std::system_error&) {
      // No thread available: run it here.
    }
  }
  run();
}

Background::~Background() {
  if (worker_.joinable()) worker_.join();
}

void Background::join() {
  if (worker_.joinable()) worker_.join();
  if (error_) std::rethrow_exception(error_);
}

void Background::run() {
  try {
    task_();
  } catch (...) {
    // Kept for `join`, since an exception escaping a thread's function ends the program.
    error_ = std::current_exception();
  }
}

bool FileDigest::step() {
  std::lock_guard lock(mutex_);
  return stepLocked();
}

void FileDigest::reach(size_t offset) {
  while (hashed() < offset && step()) {
  }
}

bool FileDigest::stepLocked() {
  size_t at = hashed_.load(std::memory_order_relaxed);
  if (at >= input_.size()) return false;
  size_t length = std::min(kDigestStep, input_.size() - at);
  sha_.update(input_.substr(at, length));
  // Stored only after hashing: a thread that sees this count may overwrite the bytes before it.
  hashed_.store(at + length, std::memory_order_release);
  return true;
}

std::string FileDigest::finish() {
  std::lock_guard lock(mutex_);
  return sha_.finish();
}

void RowHasher::work(bool waitForMore) {
  std::string json;
  while (true) {
    // Read before the count: the reading thread sets it after its last publish, so seeing it set
    // guarantees the final count below. In the other order the last rows could be missed.
    bool done = done_.load(std::memory_order_acquire);
    size_t available = published_.load(std::memory_order_acquire);
    size_t start = next_.load();
    if (start >= available) {
      if (done || !waitForMore) return;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    size_t end = std::min(start + kChunk, available);
    // Claims the chunk: with 64 rows taken and 70 published, rows 64 to 69.
    if (!next_.compare_exchange_weak(start, end)) continue;
    for (size_t i = start; i < end; ++i) {
      encodeSubmission(rows_[i].submission, json);
      rows_[i].digest = platform::HexDigest(platform::digestBytes(json));
    }
  }
}

}  // namespace quillbank::purchases
