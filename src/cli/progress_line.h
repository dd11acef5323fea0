#pragma once
// The purchase import's progress on a terminal: one line rewritten in place with the rate and an
// estimate of the time left, ended before anything else is written.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/shared_line.h"

namespace quillbank::cli {

// "41 rows/s, about 8 min left": the rate of `done` rows over `elapsed` and the time the
// `remaining` rows would take at that rate; empty while there is no rate yet.
std::string rateText(int64_t done, std::chrono::steady_clock::duration elapsed, int64_t remaining);

// A wait as a person reads it: "2 s", "1 min 5 s".
std::string waitText(std::chrono::milliseconds wait);

// The note that suggests --parallel when `remaining` rows at the rate of `done` over `elapsed` would
// take more than ten minutes; empty otherwise.
std::string parallelHint(int64_t done, std::chrono::steady_clock::duration elapsed, int64_t remaining);

// This class keeps one line of a terminal for a running count and rewrites it in place; whatever
// else is written must come after end(), which the destructor also calls (an error on its way out),
// or through platform::writeBlock, which clears the line and draws it again (the HTTP trace's blocks
// from the import's workers). Its writes take platform::streamLock().
class ProgressLine : private platform::SharedLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `width` is the terminal's width in columns (0 when unknown); longer lines are cut to fit, so
  // that a carriage return always reaches the start of the line.
  ProgressLine(std::ostream& out, size_t width, Clock now = std::chrono::steady_clock::now);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Rewrites the line with `note` followed by the rate of the rows counted so far (`sent` of them
  // since this line began), the time left for `remaining` more and, unless 0, the requests that may
  // be `inFlight` at once.
  void update(const std::string& note, int64_t sent, int64_t remaining, int inFlight = 0);
  // Ends the rewritten line, if one is open, so that the next output starts on a fresh line.
  void end();
  // Writes a whole line of its own below the progress (a retry wait, say).
  void line(const std::string& text);
  // The time since this line began.
  std::chrono::steady_clock::duration elapsed() const { return now_() - start_; }

 private:
  // With platform::streamLock() held.
  void clear() override;
  void redraw() override;
  void endLocked();

  std::ostream& out_;
  size_t width_;
  Clock now_;
  std::chrono::steady_clock::time_point start_;
  bool open_ = false;
  std::string shown_;                 // the line as last drawn
  platform::SharedLineScope shared_;  // last: the line is unregistered before the rest goes
};

// The width of the terminal on `fd` in columns, or 0 when it is not a terminal or does not say.
size_t terminalWidth(int fd);

}  // namespace quillbank::cli
