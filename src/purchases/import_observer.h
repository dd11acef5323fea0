#pragma once
// What a purchase import tells the one who shows its progress.
#include <chrono>
#include <cstdint>

#include "purchases/preflight.h"
#include "purchases/receipts.h"

namespace quillbank::purchases {

// This class is told of each event of a running import. The calls come from the import's threads,
// never two at once, in the order in which the import counted the events.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;

  // `row` is recorded in the checkpoint; `done` counts the rows accepted or already completed so
  // far, this one included (it only grows).
  virtual void accepted(const PurchaseRow& row, int64_t done) {}
  // `row` was refused or failed; it goes into the report.
  virtual void failed(const PurchaseRow& row, const ReceiptResult& result) {}
  // `row` waits `wait` before its next attempt, as the answer with `status` asked.
  virtual void retrying(const PurchaseRow& row, int status, std::chrono::milliseconds wait) {}
  // At most `window` requests are now in flight at once.
  virtual void windowChanged(int window) {}
};

}  // namespace quillbank::purchases
