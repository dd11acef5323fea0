#include "purchases/purchase_import.h"

#include <algorithm>
#include <thread>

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
    : context_(context),
      rows_(rows),
      journal_(journal),
      settings_(std::move(settings)),
      observer_(observer),
      window_(std::clamp(settings_.parallel, 1, kMaxParallel)) {
  settings_.parallel = window_;
  for (const auto& row : rows_) {
    if (journal_.completed.count(std::string(row.digest))) done_.insert(row.digest);
  }
}

ImportOutcome PurchaseImport::run(const std::string& appSecret) {
  std::vector<std::thread> workers;
  try {
    std::vector<ReceiptTransport> transports;
    for (int i = 0; i < settings_.parallel; ++i) transports.push_back(settings_.newTransport());
    for (auto& transport : transports) {
      workers.emplace_back(
          [this, &appSecret, transport = std::move(transport)]() mutable { work(std::move(transport), appSecret); });
    }
    dispatch();
  } catch (...) {
    std::lock_guard lock(mutex_);
    keepFault(std::current_exception());
  }
  {
    std::lock_guard lock(mutex_);
    dispatched_ = true;
    changed_.notify_all();
  }
  // Workers take what was dispatched before they end, so every row in flight settles first.
  for (auto& worker : workers) worker.join();
  if (fault_) std::rethrow_exception(fault_);
  std::stable_sort(outcome_.failed.begin(), outcome_.failed.end(),
                   [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
  return outcome_;
}

void PurchaseImport::dispatch() {
  for (const auto& row : rows_) {
    std::unique_lock lock(mutex_);
    Turn turn = awaitTurn(row, lock);
    if (turn == Turn::stop) return;
    if (turn == Turn::skip) {
      ++outcome_.alreadyCompleted;
      continue;
    }
    ++inFlight_;
    flying_.insert(row.digest);
    queue_.push_back(&row);
    changed_.notify_all();
    // After an interrupt one row still goes out, so that the report names the interrupt even when
    // nothing else was in flight (it fails at once with the context's error); nothing follows it.
    if (context_.cancelled()) return;
  }
}

PurchaseImport::Turn PurchaseImport::awaitTurn(const PurchaseRow& row, std::unique_lock<std::mutex>& lock) {
  bool pauseCut = false;
  for (;;) {
    // A row is looked at only once a place is free and no identical row is in flight, as one
    // request at a time would look at it: a copy of the row in flight is counted once that one is
    // accepted, and rows after a stop are not counted at all. With a full window nothing could be
    // sent anyway, so skipping early would gain nothing.
    changed_.wait(lock, [&] { return stopping_ || (inFlight_ < window_ && !flying_.count(row.digest)); });
    if (stopping_) return Turn::stop;
    if (done_.count(row.digest)) return Turn::skip;
    auto now = settings_.now();
    if (pauseCut || pausedUntil_ <= now) return Turn::send;
    auto pause = std::min(std::chrono::ceil<milliseconds>(pausedUntil_ - now), milliseconds(kMaxRetryWait));
    lock.unlock();
    pauseCut = !settings_.wait(context_, pause);
    lock.lock();
  }
}

void PurchaseImport::work(ReceiptTransport transport, const std::string& appSecret) {
  const PurchaseRow* row = nullptr;
  transport.retrying = [this, &row](int status, milliseconds wait, bool retryAfter) {
    onRetry(*row, status, wait, retryAfter);
  };
  while ((row = nextRow())) {
    ReceiptResult result;
    std::exception_ptr fault;
    try {
      result = submitPurchase(context_, transport, settings_.origin, appSecret, row->submission);
      if (!result.error) journal_.append(result.eventID, *row);
    } catch (...) {
      fault = std::current_exception();
    }
    settle(*row, result, fault);
  }
}

const PurchaseRow* PurchaseImport::nextRow() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queue_.empty() || dispatched_; });
  if (queue_.empty()) return nullptr;
  const PurchaseRow* row = queue_.front();
  queue_.pop_front();
  return row;
}

void PurchaseImport::settle(const PurchaseRow& row, const ReceiptResult& result, std::exception_ptr fault) {
  std::lock_guard lock(mutex_);
  --inFlight_;
  flying_.erase(row.digest);
  changed_.notify_all();
  if (fault) return keepFault(fault);
  try {
    count(row, result);
  } catch (...) {
    keepFault(std::current_exception());
  }
}

// Called with the lock held.
void PurchaseImport::count(const PurchaseRow& row, const ReceiptResult& result) {
  if (!result.error) {
    done_.insert(row.digest);
    ++outcome_.accepted;
    observer_.accepted(row, outcome_.accepted + outcome_.alreadyCompleted);
    if (window_ < settings_.parallel && ++streak_ >= window_) setWindow(window_ + 1);
    return;
  }
  outcome_.failed.push_back({row.number, result.status, result.error->what()});
  streak_ = 0;
  if (stopsTheImport(result.status) || context_.cancelled()) stopping_ = true;
  observer_.failed(row, result);
}

void PurchaseImport::onRetry(const PurchaseRow& row, int status, milliseconds wait, bool retryAfter) {
  std::lock_guard lock(mutex_);
  // With one request at a time the row's own wait already holds the dispatch back.
  if (retryAfter && throttles(status) && settings_.parallel > 1) {
    auto now = settings_.now();
    // Throttled answers to requests sent before the pause began tell nothing new: one halving per pause.
    if (pausedUntil_ <= now) setWindow(std::max(1, window_ / 2));
    pausedUntil_ = std::max(pausedUntil_, now + wait);
  }
  observer_.retrying(row, status, wait);
}

// Called with the lock held.
void PurchaseImport::setWindow(int window) {
  streak_ = 0;
  if (window == window_) return;
  window_ = window;
  changed_.notify_all();
  observer_.windowChanged(window_);
}

// Called with the lock held: the first fault is the one reported.
void PurchaseImport::keepFault(std::exception_ptr fault) {
  if (!fault_) fault_ = fault;
  stopping_ = true;
}

}  // namespace quillbank::purchases
