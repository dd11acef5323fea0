/*
 * Reads prompt answers from a file descriptor, either in buffered chunks that carry over between
 * calls or byte by byte with terminal echo off.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/secret.h"

namespace quillbank::platform {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool PromptLineReader::readLine(std::string& line) {
  line.clear();
  for (;;) {
    for (size_t i = start_; i < end_; ++i) {
      if (buffer_[i] == '\n') {
        line.append(buffer_ + start_, i + 1 - start_);
        start_ = i + 1;
        return true;
      }
    }
    // Saves the unfinished tail before the buffer is refilled, so a line may span several reads.
    // With "ab\ncd" buffered, the first call returns "ab\n" and the next starts from "cd".
    line.append(buffer_ + start_, end_ - start_);
    start_ = end_ = 0;
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n <= 0) return false;  // EINTR from Ctrl+C counts as a failed read
    end_ = static_cast<size_t>(n);
  }
}

namespace {
// Restores the saved terminal mode when it goes out of scope.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    // When the mode cannot be read, as with a pipe, active_ stays false and the destructor changes
    // nothing.
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};
}  // namespace

std::optional<std::string> readHiddenLine(int fd) {
  EchoOff echoOff(fd);
  std::string line;
  WipeOnExit wipeLine(line);  // the answer is copied out before this runs
  char byte;
  bool ok = false;
  for (;;) {
    // One byte per read leaves input after the line feed unread for the next reader.
    ssize_t n = ::read(fd, &byte, 1);
    if (n <= 0) break;
    if (byte == '\n') {
      ok = true;
      break;
    }
    line += byte;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  byte = 0;
  if (!ok) return std::nullopt;
  return std::optional<std::string>(line);
}

}  // namespace quillbank::platform
