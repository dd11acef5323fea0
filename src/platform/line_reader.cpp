/*
 * Cuts the bytes of a descriptor into lines: next() searches the buffer between start_ and filled_
 * for a line feed and calls fill() only once that span is used up. A line may therefore cross
 * several refills, its pieces joined in the caller's string. Bytes over the bound are counted but
 * not kept.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbank::platform {

LineReader::LineReader(int fd, size_t maxLineBytes, size_t bufferBytes, std::optional<size_t> maxTotalBytes)
    : fd_(fd), maxLineBytes_(maxLineBytes), maxTotalBytes_(maxTotalBytes), buffer_(bufferBytes) {}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  size_t length = 0;  // of this line so far, also the bytes not kept
  for (;;) {
    if (start_ == filled_) {
      if (!fill()) return Status::failed;
      if (filled_ == 0) {
        remains_ = length;
        return Status::end;
      }
    }
    const char* begin = buffer_.data() + start_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', filled_ - start_));
    size_t take = lf ? static_cast<size_t>(lf - begin) : filled_ - start_;
    // One byte is left for the LF: with a bound of 8, 7 bytes are kept and 8 are not. Since length
    // counts dropped bytes too, nothing is appended after a dropped piece.
    if (length + take < maxLineBytes_) line.append(begin, take);
    length += take;
    start_ += take;
    if (lf) {
      ++start_;
      return length + 1 > maxLineBytes_ ? Status::tooLong : Status::line;
    }
  }
}

bool LineReader::fill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  start_ = 0;
  filled_ = static_cast<size_t>(got);
  total_ += filled_;
  return !maxTotalBytes_ || total_ <= *maxTotalBytes_;
}

}  // namespace quillbank::platform
