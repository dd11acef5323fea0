#pragma once
// The preflight's second thread: the file digest and the row digests of a large file are computed
// beside the reading of its records.
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/crypto.h"
#include "purchases/preflight.h"

namespace quillbank::purchases {

// This class runs a task on a second thread, or at once on the caller's when asked to (or when no
// thread can be had). `join` waits for it and passes on its exception.
class Background {
 public:
  Background(bool parallel, std::function<void()> task);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void join();

 private:
  void run();

  std::function<void()> task_;
  std::exception_ptr error_;
  std::thread worker_;
};

// This class computes the digest of the whole file in steps, in file order, by whichever thread
// takes the next step: the helper from the start, the reading thread when it catches up (it may
// overwrite the bytes it has read only once they are hashed).
class FileDigest {
 public:
  explicit FileDigest(std::string_view input) : input_(input) {}

  // Hashes the next step; false once the whole input is hashed.
  bool step();
  // Takes steps, or waits for the other thread's, until the bytes before `offset` are hashed.
  void reach(size_t offset);
  // How many bytes from the start are hashed.
  size_t hashed() const { return hashed_.load(std::memory_order_acquire); }
  // The digest text; only after every step is taken.
  std::string finish();

 private:
  bool stepLocked();

  std::string_view input_;
  std::mutex mutex_;
  platform::Sha256 sha_;
  std::atomic<size_t> hashed_{0};
};

// This class hands out the rows to hash, in chunks, to the reading thread and the helper while the
// rows are still being read: rows up to `published` are complete and never move (their storage is
// reserved in advance), and `finish` says that no more will come.
class RowHasher {
 public:
  // Where the rows are; set before any row is published.
  void attach(PurchaseRow* rows) { rows_ = rows; }

  void publish(size_t count) { published_.store(count, std::memory_order_release); }
  void finish() { done_.store(true, std::memory_order_release); }

  // Hashes rows until all are done; with `waitForMore`, also waits for rows still being read.
  void work(bool waitForMore);

 private:
  static constexpr size_t kChunk = 32;
  PurchaseRow* rows_ = nullptr;
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  std::atomic<bool> done_{false};
};

}  // namespace quillbank::purchases
