#pragma once
// The faults of single rows that the preflight finds, kept in file order so that a failed
// preflight can name the first and list the rows after it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "purchases/preflight.h"

namespace quillbank::purchases {

// This class keeps the faults of one pass over the rows, added in file order: the first ones with
// their messages (as many as a failed preflight can show), the rest only counted.
class RowFaults {
 public:
  struct Fault {
    int64_t row;
    std::string message;
  };

  // The first fault and the rows listed after it.
  static constexpr size_t kKept = 1 + kListedFurtherRows;

  void add(int64_t row, std::string message);
  bool empty() const { return count_ == 0; }
  const std::vector<Fault>& kept() const { return kept_; }
  int64_t count() const { return count_; }

 private:
  std::vector<Fault> kept_;
  int64_t count_ = 0;
};

// The error of a failed preflight: the faults of the record pass and of the ownership pass merged
// in file order, then `ending`, the file's fault that ended the reading after them. At least one
// of them is a fault.
PreflightError preflightError(const RowFaults& records, const RowFaults& owners,
                              const std::optional<platform::Error>& ending);

}  // namespace quillbank::purchases
