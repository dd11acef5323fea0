#include "purchases/purchase_import.h"

#include <algorithm>

namespace quillbank::purchases {

namespace {

using std::chrono::milliseconds;

// Statuses that later rows would meet too: no answer, authentication, rate limits, server faults.
bool stopsTheImport(int status) {
  return status == 0 || status == 401 || status == 403 || status == 429 || status >= 500;
}

// The statuses whose Retry-After speaks for the whole service rather than for one row.
bool throttles(int status) { return status == 429 || status == 503; }

}  // namespace

ImportSettings importSettings(const std::string& origin, int parallel, std::function<ReceiptTransport()> newTransport) {
  ImportSettings settings;
  settings.origin = origin;
  settings.parallel = parallel;
  settings.newTransport = std::move(newTransport);
  settings.now = [] { return std::chrono::system_clock::now(); };
  settings.wait = platform::realWait();
  return settings;
}

PurchaseImport::PurchaseImport(const platform::Context& context, const std::vector<PurchaseRow>& rows,
                               PurchaseJournal& journal, ImportSettings settings, ImportObserver& observer)
    : context_(context), rows_(rows), journal_(journal), settings_(std::move(settings)), observer_(observer) {
  settings_.parallel = std::clamp(settings_.parallel, 1, kMaxParallel);
  for (const auto& row : rows_) {
    if (journal_.completed.count(std::string(row.digest))) done_.insert(row.digest);
  }
}

ImportOutcome PurchaseImport::run(const std::string& appSecret) {
  appSecret_ = &appSecret;
  workers_.resize(settings_.parallel);
  for (auto& worker : workers_) {
    worker.transport = settings_.newTransport();
    worker.transport.retrying = [this, &worker](int status, milliseconds wait, bool retryAfter) {
      onRetry(*worker.row, status, wait, retryAfter);
    };
  }
  platform::DispatchSettings pace;
  pace.parallel = settings_.parallel;
  pace.now = settings_.now;
  pace.wait = settings_.wait;
  platform::DispatchPlan& plan = *this;
  dispatcher_ = std::make_unique<platform::Dispatcher>(context_, std::move(pace), plan);
  dispatcher_->run(rows_.size());
  std::stable_sort(outcome_.failed.begin(), outcome_.failed.end(),
                   [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
  return outcome_;
}

// A row is looked at only once a place is free, as one request at a time would look at it: a copy
// of the row in flight is counted once that one is accepted, and rows after a stop are not counted
// at all.
PurchaseImport::Turn PurchaseImport::consider(size_t item) {
  const PurchaseRow& row = rows_[item];
  if (flying_.count(row.digest)) return Turn::hold;
  if (!done_.count(row.digest)) return Turn::send;
  ++outcome_.alreadyCompleted;
  return Turn::skip;
}

void PurchaseImport::sent(size_t item) { flying_.insert(rows_[item].digest); }

void PurchaseImport::work(int index, size_t item) {
  Worker& worker = workers_[index];
  worker.row = &rows_[item];
  worker.result = submitPurchase(context_, worker.transport, settings_.origin, *appSecret_, worker.row->submission);
  if (!worker.result.error) journal_.append(worker.result.eventID, *worker.row);
}

PurchaseImport::Outcome PurchaseImport::settle(int index, size_t item) {
  const PurchaseRow& row = rows_[item];
  const ReceiptResult& result = workers_[index].result;
  flying_.erase(row.digest);
  if (!result.error) {
    done_.insert(row.digest);
    ++outcome_.accepted;
    observer_.accepted(row, outcome_.accepted + outcome_.alreadyCompleted);
    return Outcome::done;
  }
  outcome_.failed.push_back({row.number, result.status, result.error->what()});
  bool stops = stopsTheImport(result.status) || context_.cancelled();
  observer_.failed(row, result);
  return stops ? Outcome::stop : Outcome::failed;
}

void PurchaseImport::onRetry(const PurchaseRow& row, int status, milliseconds wait, bool retryAfter) {
  auto note = [&] { observer_.retrying(row, status, wait); };
  // With one request at a time the row's own wait already holds the dispatch back.
  if (retryAfter && throttles(status) && settings_.parallel > 1) {
    dispatcher_->throttled(settings_.now() + wait, note);
  } else {
    dispatcher_->note(note);
  }
}

}  // namespace quillbank::purchases
