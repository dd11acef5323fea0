#pragma once
// Reading a journal back one bounded line at a time, however long the lines of the file are.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillbank::platform {

// This class reads a file descriptor one line at a time through a fixed buffer, keeping at most
// one line of the bounded length in memory.
class LineReader {
 public:
  enum class Status { line, tooLong, end, failed };

  // Lines of at most `maxLineBytes`, LF included. With `maxTotalBytes`, a file that holds (or grows
  // to) more than that while being read fails.
  LineReader(int fd, size_t maxLineBytes, size_t bufferBytes, std::optional<size_t> maxTotalBytes = std::nullopt);

  // The next line without its LF. `tooLong`: a complete line over the bound, skipped to its end.
  // `end`: no further complete line; `remains()` bytes follow the last LF. `failed`: a read error
  // (errno tells), or more bytes than the total bound.
  Status next(std::string& line);

  size_t remains() const { return remains_; }

 private:
  bool fill();

  int fd_;
  size_t maxLineBytes_;
  std::optional<size_t> maxTotalBytes_;
  std::vector<char> buffer_;
  size_t start_ = 0, filled_ = 0, total_ = 0, remains_ = 0;
};

}  // namespace quillbank::platform
