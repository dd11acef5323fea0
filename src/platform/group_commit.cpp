/*
 * Appends write under the mutex and number their lines; one of the waiting threads then runs fsync
 * with the mutex released, so others can write meanwhile and share the next sync.
 */
#include "platform/group_commit.h"

#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::platform {

GroupCommit::GroupCommit(Write write, std::string writeFault, std::string syncFault)
    : write_(write), writeFault_(std::move(writeFault)), syncFault_(std::move(syncFault)) {}

void GroupCommit::append(int fd, std::string_view line, const std::function<void()>& synced) {
  std::unique_lock lock(mutex_);
  if (!fault_.empty()) fail("%s", fault_);
  bool written = write_ == Write::oneCall ? writeOnce(fd, line) : writeFully(fd, line);
  if (!written) {
    fault_ = writeFault_;
    fail("%s", fault_);
  }
  syncThrough(fd, ++linesWritten_, lock);
  synced();
}

void GroupCommit::syncThrough(int fd, uint64_t line, std::unique_lock<std::mutex>& lock) {
  // Checked before the fault, so a line already synced still succeeds when a later sync has
  // failed.
  while (linesSynced_ < line) {
    if (!fault_.empty()) fail("%s", fault_);
    if (syncing_) {
      synced_.wait(lock);
      continue;
    }
    // Lines written while this sync runs wait for the next one: a sync vouches only for what was
    // written before it began.
    syncing_ = true;
    uint64_t covered = linesWritten_;
    lock.unlock();
    bool synced = ::fsync(fd) == 0;
    lock.lock();
    syncing_ = false;
    if (synced) {
      linesSynced_ = covered;
    } else {
      fault_ = syncFault_;
    }
    synced_.notify_all();
  }
}

}  // namespace quillbank::platform
