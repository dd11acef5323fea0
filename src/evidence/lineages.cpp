#include "evidence/lineages.h"

namespace quillbank::evidence {

std::string_view lineageKey(Store store, std::string_view transactionId, std::string_view originalTransactionId) {
  std::string_view key = originalTransactionId.empty() ? transactionId : originalTransactionId;
  if (store == Store::google) {
    // GPA.1234-5678-9012-34567..3 is the fourth renewal of the order GPA.1234-5678-9012-34567.
    size_t renewal = key.find("..");
    if (renewal != std::string_view::npos) key = key.substr(0, renewal);
  }
  return key;
}

void LineageTable::take(Entry& entry, const ExportRow& row, std::string_view key, uint32_t user) {
  if (row.transactionId == key) {
    entry.fetchId.clear();
  } else {
    entry.fetchId.assign(row.transactionId);  // in place: a renewal's ID fits where the last one was
  }
  entry.startTime = row.startTime;
  entry.line = row.line;
  entry.appUserId = user;
  entry.productId = row.productId.empty() ? StringPool::kNone : values_.intern(row.productId);
  entry.productType = row.productType;
  entry.environment = row.environment;
}

void LineageTable::add(const ExportRow& row) {
  std::string_view key = lineageKey(row.store, row.transactionId, row.originalTransactionId);
  scratch_.assign(1, row.store == Store::apple ? 'a' : 'g');
  scratch_.append(key);
  size_t known = keys_.size();
  uint32_t index = keys_.intern(scratch_);
  uint32_t user = values_.intern(row.appUserId);
  if (index == known) {
    Entry& entry = entries_.emplace_back();
    entry.store = row.store;
    take(entry, row, key, user);
    ++counts_[static_cast<size_t>(row.store)];
    return;
  }
  Entry& entry = entries_[index];
  // Until a conflict, every row of the lineage named the entry's App User ID.
  if (!entry.conflict && user != entry.appUserId) {
    entry.conflict = true;
    ++conflictCount_;
    if (conflicts_.size() < listedConflicts_) conflicts_.push_back({row.store, std::string(key), entry.line, row.line});
  }
  // Rows come in file order, so at an equal start time the later row wins.
  if (row.startTime >= entry.startTime) take(entry, row, key, user);
}

Lineage LineageTable::at(size_t index) const {
  const Entry& entry = entries_[index];
  Lineage lineage;
  lineage.store = entry.store;
  lineage.key = keys_.view(static_cast<uint32_t>(index)).substr(1);
  lineage.fetchId = entry.fetchId.empty() ? lineage.key : std::string_view(entry.fetchId);
  lineage.appUserId = values_.view(entry.appUserId);
  if (entry.productId != StringPool::kNone) lineage.productId = values_.view(entry.productId);
  lineage.productType = entry.productType;
  lineage.environment = entry.environment;
  lineage.startTime = entry.startTime;
  lineage.line = entry.line;
  lineage.conflict = entry.conflict;
  return lineage;
}

}  // namespace quillbank::evidence
