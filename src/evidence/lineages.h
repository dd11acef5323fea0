#pragma once
// Purchase lineages: the rows of one purchase (a subscription and its renewals, or a one-time
// purchase) become one entry, whose newest row names the transaction to fetch evidence for.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/export_row.h"
#include "evidence/string_pool.h"

namespace quillbank::evidence {

// The lineage a row belongs to. Apple: the original transaction ID, or the row's own when it has
// none. Google: the original order ID, or the row's own, without the `..N` that renewals append.
std::string_view lineageKey(Store store, std::string_view transactionId, std::string_view originalTransactionId);

// This record is one lineage as its newest row (latest start time, then later in the file) left it.
// The texts are views into the table, valid as long as it.
struct Lineage {
  Store store = Store::apple;
  std::string_view key;
  std::string_view fetchId;    // the newest row's transaction or order ID
  std::string_view appUserId;  // the newest row's
  std::string_view productId;  // the newest row's; may be empty
  ProductType productType = ProductType::unknown;
  Environment environment = Environment::unknown;
  int64_t startTime = kUnknownTime;
  int64_t line = 0;  // the newest row's line
  bool conflict = false;
};

// This record is a lineage whose rows name different App User IDs: the lines of two such rows.
struct LineageConflict {
  Store store = Store::apple;
  std::string key;
  int64_t firstLine = 0;
  int64_t line = 0;
};

// This class gathers rows, in file order, into lineages. Memory grows with the lineages and the
// distinct App User IDs and products, not with the rows: each lineage keeps its newest values only.
class LineageTable {
 public:
  static constexpr size_t kListedConflicts = 20;

  explicit LineageTable(size_t listedConflicts = kListedConflicts) : listedConflicts_(listedConflicts) {}

  void add(const ExportRow& row);

  // Lineages in the order their first row came.
  size_t size() const { return entries_.size(); }
  Lineage at(size_t index) const;
  int64_t count(Store store) const { return counts_[static_cast<size_t>(store)]; }

  // Lineages with more than one App User ID; the first few are listed.
  int64_t conflictCount() const { return conflictCount_; }
  const std::vector<LineageConflict>& conflicts() const { return conflicts_; }

 private:
  struct Entry {
    std::string fetchId;  // empty when it is the key itself, as for most one-time purchases
    int64_t startTime = kUnknownTime;
    int64_t line = 0;
    uint32_t appUserId = StringPool::kNone;
    uint32_t productId = StringPool::kNone;
    Store store = Store::apple;
    ProductType productType = ProductType::unknown;
    Environment environment = Environment::unknown;
    bool conflict = false;
  };
  void take(Entry& entry, const ExportRow& row, std::string_view key, uint32_t user);

  size_t listedConflicts_;
  StringPool keys_;            // the store's letter and the key; an id is the lineage's index
  StringPool values_;          // App User IDs and product IDs
  std::deque<Entry> entries_;  // no reallocation peak as it grows
  std::string scratch_;
  int64_t counts_[2] = {0, 0};
  int64_t conflictCount_ = 0;
  std::vector<LineageConflict> conflicts_;
};

}  // namespace quillbank::evidence
