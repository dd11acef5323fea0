#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include <fmt/printf.h>

namespace quillbank::cli {

using namespace std::chrono;

namespace {

// Moves to the start of the line and clears it.
constexpr const char* kRewrite = "\r\x1b[K";

std::string durationText(int64_t seconds) {
  if (seconds < 60) return fmt::sprintf("%d s", seconds);
  int64_t minutes = (seconds + 30) / 60;  // rounded: an estimate is not worth its seconds
  if (minutes < 60) return fmt::sprintf("%d min", minutes);
  if (minutes % 60 == 0) return fmt::sprintf("%d h", minutes / 60);
  return fmt::sprintf("%d h %d min", minutes / 60, minutes % 60);
}

}  // namespace

std::string rateText(int64_t done, steady_clock::duration elapsed, int64_t remaining) {
  double seconds = duration<double>(elapsed).count();
  if (done <= 0 || seconds <= 0) return "";
  double rate = done / seconds;
  std::string text = rate >= 10 ? fmt::sprintf("%.0f rows/s", rate) : fmt::sprintf("%.1f rows/s", rate);
  if (remaining > 0) {
    text += ", about " + durationText(static_cast<int64_t>(std::ceil(remaining / rate))) + " left";
  }
  return text;
}

std::string parallelHint(int64_t done, steady_clock::duration elapsed, int64_t remaining) {
  double seconds = duration<double>(elapsed).count();
  if (done <= 0 || seconds <= 0 || remaining <= 0) return "";
  auto left = static_cast<int64_t>(std::ceil(remaining * seconds / done));
  if (left <= 10 * 60) return "";
  return "This import may take about " + durationText(left) +
         "; --parallel 8 sends 8 purchases at once, and --resume continues this checkpoint.";
}

std::string waitText(milliseconds wait) {
  int64_t seconds = (wait.count() + 999) / 1000;  // never less than the wait itself
  if (seconds < 60) return fmt::sprintf("%d s", seconds);
  return seconds % 60 ? fmt::sprintf("%d min %d s", seconds / 60, seconds % 60) : fmt::sprintf("%d min", seconds / 60);
}

ProgressLine::ProgressLine(std::ostream& out, size_t width, Clock now)
    : out_(out), width_(width), now_(std::move(now)), start_(now_()), shared_(out_, *this) {}

ProgressLine::~ProgressLine() {
  try {
    end();
  } catch (...) {
    // A stream that throws on its way out has nothing left to show.
  }
}

void ProgressLine::update(const std::string& note, int64_t sent, int64_t remaining, int inFlight) {
  std::string extra = rateText(sent, now_() - start_, remaining);
  if (inFlight > 0) extra += fmt::sprintf("%s%d in flight", extra.empty() ? "" : ", ", inFlight);
  std::string text = extra.empty() ? note : note + " " + extra;
  // One column short of the width, since a line that fills it wraps on some terminals; the rate
  // and the requests in flight go first, then the note is cut.
  if (width_ > 1 && text.size() >= width_) {
    text = note;
    if (text.size() >= width_) text.resize(width_ - 1);
  }
  std::lock_guard lock(platform::streamLock());
  shown_ = std::move(text);
  out_ << kRewrite << shown_;
  out_.flush();
  open_ = true;
}

void ProgressLine::end() {
  std::lock_guard lock(platform::streamLock());
  endLocked();
}

void ProgressLine::line(const std::string& text) {
  std::lock_guard lock(platform::streamLock());
  endLocked();
  out_ << text << "\n";
  out_.flush();
}

void ProgressLine::endLocked() {
  if (!open_) return;
  open_ = false;
  out_ << "\n";
  out_.flush();
}

void ProgressLine::clear() {
  if (open_) out_ << kRewrite;
}

void ProgressLine::redraw() {
  if (open_) out_ << kRewrite << shown_;
}

size_t terminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace quillbank::cli
