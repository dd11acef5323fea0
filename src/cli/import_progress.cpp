#include "cli/import_progress.h"

#include <fmt/printf.h>

#include "platform/terminal.h"

namespace quillbank::cli {

namespace {

// Whether the import's notes go to a terminal as one rewritten line: standard error is a terminal,
// and notes are shown at all (not under --json).
bool liveProgress(const Console& console) {
  return !console.json() && console.errFd >= 0 && platform::isTerminal(console.errFd);
}

}  // namespace

ImportNotes::ImportNotes(Console& console, int64_t rows, int parallel)
    : console_(console), rows_(rows), parallel_(parallel), window_(parallel) {
  if (liveProgress(console)) progress_.emplace(console.errOut, terminalWidth(console.errFd));
}

void ImportNotes::accepted(const purchases::PurchaseRow& row, int64_t done) {
  std::string note = fmt::sprintf("Verified %d of %d records (CSV row %d).", done, rows_, row.number);
  ++sent_;
  if (!progress_) {
    console_.note("%s", note);
    return;
  }
  progress_->update(note, sent_, rows_ - done, parallel_ > 1 ? window_ : 0);
  if (parallel_ == 1 && !hinted_ && (sent_ >= kHintRows || progress_->elapsed() >= kHintTime)) {
    hinted_ = true;
    std::string hint = parallelHint(sent_, progress_->elapsed(), rows_ - done);
    if (!hint.empty()) progress_->line(hint);
  }
}

void ImportNotes::retrying(const purchases::PurchaseRow& row, int status, std::chrono::milliseconds wait) {
  if (progress_) {
    progress_->line(
        fmt::sprintf("Waiting %s before retrying CSV row %d (HTTP %d).", waitText(wait), row.number, status));
  }
}

void ImportNotes::end() {
  if (progress_) progress_->end();
}

}  // namespace quillbank::cli
