#pragma once
// The submission of a whole purchase file: which rows are sent and when, how many at once, and
// when the import stops. Every accepted row is recorded in the checkpoint before it counts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/context.h"
#include "purchases/checkpoint_journal.h"
#include "purchases/import_observer.h"
#include "purchases/preflight.h"
#include "purchases/receipts.h"

namespace quillbank::purchases {

constexpr int kMaxParallel = 32;

struct ImportSettings {
  std::string origin;  // the API origin the receipts go to
  int parallel = 1;    // the most requests in flight at once, 1 to kMaxParallel
  // Makes one worker's transport; each worker keeps its own (and so its own connection).
  std::function<ReceiptTransport()> newTransport;
  // The wall clock and the wait of the pause that a Retry-After imposes on the dispatch.
  std::function<std::chrono::system_clock::time_point()> now;
  platform::Wait wait;
};

// The real clock and wait, with transports from `newTransport`.
ImportSettings importSettings(const std::string& origin, int parallel, std::function<ReceiptTransport()> newTransport);

struct RowFailure {
  int64_t row = 0;
  int status = 0;  // the last HTTP status; 0 when no answer was received
  std::string message;
};

struct ImportOutcome {
  int64_t accepted = 0;
  int64_t alreadyCompleted = 0;
  std::vector<RowFailure> failed;  // by row number
};

// This class submits the rows of one purchase file in file order, at most `parallel` at a time.
//
// The HTTP client is synchronous and each row keeps its own attempts and retry waits
// (submitPurchase), so the import runs a fixed pool of worker threads, each with a transport and so a
// keep-alive connection of its own, fed by one dispatcher (the caller's thread) under a mutex and a
// condition variable. That bounds the open connections by the pool and reuses them from row to row.
//
// Each row, in file order, is looked at only when a place in the window is free, so that with
// `parallel` 1 every count and note is that of rows sent strictly one after another. Rows already
// in the checkpoint, or accepted earlier in this run, are then skipped as already completed; a row
// identical to one in flight waits for that one's outcome (it is skipped once that one is accepted,
// and sent when it failed), so that two identical submissions are never in flight at once.
// A 429 or 503 whose wait came from Retry-After pauses the dispatch until then and halves the window
// of requests in flight (never below 1); the window grows back by one after as many acceptances in a
// row as the window holds, up to `parallel`. A stopping status (no answer, 401, 403, 429, 5xx) or a
// cancelled context ends the dispatch; the requests in flight finish and are recorded.
class PurchaseImport {
 public:
  PurchaseImport(const platform::Context& context, const std::vector<PurchaseRow>& rows, PurchaseJournal& journal,
                 ImportSettings settings, ImportObserver& observer);
  PurchaseImport(const PurchaseImport&) = delete;
  PurchaseImport& operator=(const PurchaseImport&) = delete;

  // Runs the import and returns once every row sent has its outcome. A checkpoint fault stops the
  // dispatch and is thrown once the requests in flight have ended.
  ImportOutcome run(const std::string& appSecret);

 private:
  enum class Turn { send, skip, stop };

  void dispatch();
  Turn awaitTurn(const PurchaseRow& row, std::unique_lock<std::mutex>& lock);
  void work(ReceiptTransport transport, const std::string& appSecret);
  const PurchaseRow* nextRow();
  void settle(const PurchaseRow& row, const ReceiptResult& result, std::exception_ptr fault);
  void count(const PurchaseRow& row, const ReceiptResult& result);
  void onRetry(const PurchaseRow& row, int status, std::chrono::milliseconds wait, bool retryAfter);
  void setWindow(int window);
  void keepFault(std::exception_ptr fault);

  platform::Context context_;
  const std::vector<PurchaseRow>& rows_;
  PurchaseJournal& journal_;
  ImportSettings settings_;
  ImportObserver& observer_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<const PurchaseRow*> queue_;         // dispatched, not yet taken by a worker
  std::unordered_set<std::string_view> done_;    // digests recorded in the checkpoint
  std::unordered_set<std::string_view> flying_;  // digests dispatched and not yet settled
  int inFlight_ = 0;
  int window_;
  int streak_ = 0;  // acceptances since the window last changed or a row failed
  std::chrono::system_clock::time_point pausedUntil_{};
  bool stopping_ = false;
  bool dispatched_ = false;  // the dispatcher has handed out its last row
  std::exception_ptr fault_;
  ImportOutcome outcome_;
};

}  // namespace quillbank::purchases
