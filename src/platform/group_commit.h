#pragma once
// Group commit for an append-only journal that several threads write at once.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quillbank::platform {

// This class writes whole lines to a journal one at a time and makes each durable: one fsync
// covers every line written before it began, and an append returns only once its line is synced.
// After a failed write or sync every later append fails with the same error, so that nothing is
// written behind a line that may be cut short or lost.
class GroupCommit {
 public:
  // How a line is written: with one write call (a short write fails), or in as many as it takes.
  enum class Write { oneCall, fully };

  // The errors thrown for a failed write and a failed sync, in the journal's own words.
  GroupCommit(Write write, std::string writeFault, std::string syncFault);
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Writes `line` to `fd`, waits until a sync covers it, then runs `synced` while still holding the
  // lock, so that it may record the line in state the appends share. Throws platform::Error.
  void append(int fd, std::string_view line, const std::function<void()>& synced);

 private:
  // Waits until a sync that began after line `line` was written has succeeded, running that sync
  // itself when no other append is running one. Called with `lock` held.
  void syncThrough(int fd, uint64_t line, std::unique_lock<std::mutex>& lock);

  const Write write_;
  const std::string writeFault_;
  const std::string syncFault_;

  std::mutex mutex_;
  std::condition_variable synced_;
  uint64_t linesWritten_ = 0;
  uint64_t linesSynced_ = 0;
  bool syncing_ = false;
  std::string fault_;  // the error of a failed write or sync; empty while none has failed
};

}  // namespace quillbank::platform
