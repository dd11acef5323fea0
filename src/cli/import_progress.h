#pragma once
// The purchase import's notes as the person at the terminal sees them.
#include <chrono>
#include <cstdint>
#include <optional>

#include "cli/console.h"
#include "cli/progress_line.h"
#include "purchases/import_observer.h"

namespace quillbank::cli {

// This class shows a running import: one note per accepted row, or on a terminal one rewritten
// progress line with the retry waits below it and, once, a hint that --parallel would be quicker.
class ImportNotes : public purchases::ImportObserver {
 public:
  ImportNotes(Console& console, int64_t rows, int parallel);

  void accepted(const purchases::PurchaseRow& row, int64_t done) override;
  void retrying(const purchases::PurchaseRow& row, int status, std::chrono::milliseconds wait) override;
  void windowChanged(int window) override { window_ = window; }

  // Ends the progress line before the report.
  void end();

 private:
  // The rate behind the --parallel hint is measured over the first rows or the first seconds.
  static constexpr int64_t kHintRows = 20;
  static constexpr std::chrono::seconds kHintTime{5};

  Console& console_;
  int64_t rows_;
  int parallel_;
  int window_;
  int64_t sent_ = 0;
  bool hinted_ = false;
  std::optional<ProgressLine> progress_;
};

}  // namespace quillbank::cli
