#pragma once
// The submission of a whole purchase file: which rows are sent and when, how many at once, and
// when the import stops. Every accepted row is recorded in the checkpoint before it counts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/context.h"
#include "platform/dispatcher.h"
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
// (submitPurchase), so the import runs on a dispatcher (platform::Dispatcher): a fixed pool of
// worker threads, each with a transport and so a keep-alive connection of its own. That bounds the
// open connections by the pool and reuses them from row to row.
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
class PurchaseImport : private platform::DispatchPlan {
 public:
  PurchaseImport(const platform::Context& context, const std::vector<PurchaseRow>& rows, PurchaseJournal& journal,
                 ImportSettings settings, ImportObserver& observer);
  PurchaseImport(const PurchaseImport&) = delete;
  PurchaseImport& operator=(const PurchaseImport&) = delete;

  // Runs the import and returns once every row sent has its outcome. A checkpoint fault stops the
  // dispatch and is thrown once the requests in flight have ended.
  ImportOutcome run(const std::string& appSecret);

 private:
  // A worker's own transport, and the row it submits with what became of it.
  struct Worker {
    ReceiptTransport transport;
    const PurchaseRow* row = nullptr;
    ReceiptResult result;
  };

  // The dispatch's hooks, all but work() under its lock.
  Turn consider(size_t item) override;
  void sent(size_t item) override;
  void work(int worker, size_t item) override;
  Outcome settle(int worker, size_t item) override;
  void windowChanged(int window) override { observer_.windowChanged(window); }

  void onRetry(const PurchaseRow& row, int status, std::chrono::milliseconds wait, bool retryAfter);

  platform::Context context_;
  const std::vector<PurchaseRow>& rows_;
  PurchaseJournal& journal_;
  ImportSettings settings_;
  ImportObserver& observer_;
  const std::string* appSecret_ = nullptr;  // during run()

  std::vector<Worker> workers_;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
  std::unordered_set<std::string_view> done_;    // digests recorded in the checkpoint
  std::unordered_set<std::string_view> flying_;  // digests dispatched and not yet settled
  ImportOutcome outcome_;
};

}  // namespace quillbank::purchases
