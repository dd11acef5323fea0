#include "purchases/row_faults.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quillbank::purchases {

void RowFaults::add(int64_t row, std::string message) {
  if (kept_.size() < kKept) kept_.push_back({row, std::move(message)});
  ++count_;
}

PreflightError preflightError(const RowFaults& records, const RowFaults& owners,
                              const std::optional<platform::Error>& ending) {
  // Each pass keeps its first faults, so the first of both together are among them. A row fails
  // in one pass only: the ownership pass sees only the rows that the record pass let through.
  std::vector<RowFaults::Fault> first;
  std::merge(records.kept().begin(), records.kept().end(), owners.kept().begin(), owners.kept().end(),
             std::back_inserter(first), [](const auto& a, const auto& b) { return a.row < b.row; });
  if (first.empty()) return PreflightError(ending->what());
  PreflightError error(first.front().message);
  size_t listed = std::min(first.size() - 1, kListedFurtherRows);
  for (size_t i = 1; i <= listed; ++i) error.furtherRows.push_back(first[i].message);
  error.unlistedRows = records.count() + owners.count() - 1 - static_cast<int64_t>(listed);
  if (ending) error.stoppedBy = ending->what();
  return error;
}

}  // namespace quillbank::purchases
