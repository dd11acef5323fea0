#include "purchases/purchase_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/page_buffer.h"

namespace quillbank::purchases {

namespace {

using platform::fail;
using platform::FileDescriptor;

// Never more than the limit plus one byte, which lets the parser see a file that grew past it.
constexpr size_t kMaxRead = kMaxPurchaseFileBytes + 1;

// This class holds the file's bytes until they are parsed, and overwrites them with zeros if it
// goes away before that.
class WipedFileBuffer {
 public:
  // Room for the file as its size says, and one byte more to notice that it grew.
  explicit WipedFileBuffer(size_t size) : pages_(std::min(size + 1, kMaxRead)) {}
  ~WipedFileBuffer() { pages_.wipe(0, length_); }
  WipedFileBuffer(const WipedFileBuffer&) = delete;
  WipedFileBuffer& operator=(const WipedFileBuffer&) = delete;

  // Reads to the end of the file in one read when its size held, growing the buffer (up to the
  // limit plus one byte) only for a file that grew meanwhile.
  void readAll(int fd) {
    while (true) {
      if (length_ == pages_.capacity()) {
        if (length_ == kMaxRead) return;
        pages_.grow(kMaxRead);
      }
      ssize_t got = ::read(fd, pages_.data() + length_, pages_.capacity() - length_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("could not read purchase CSV");
      if (got == 0) return;
      length_ += static_cast<size_t>(got);
    }
  }

  // Parses the bytes where they are; the parser leaves nothing of the file but the rows' texts,
  // whatever the outcome.
  Preflight parse() { return parsePurchases(pages_, std::exchange(length_, 0)); }

 private:
  size_t length_ = 0;
  platform::PageBuffer pages_;
};

}  // namespace

Preflight preflightFile(const std::string& path) {
  // Non-blocking, so that a FIFO or a device cannot stall the open; only a regular file is read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) fail("could not open purchase CSV");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kMaxPurchaseFileBytes)) {
    fail("purchase CSV must be a regular file up to 64 MiB");
  }

  WipedFileBuffer buffer(static_cast<size_t>(info.st_size));
  buffer.readAll(fd.get());
  fd.close();
  return buffer.parse();
}

}  // namespace quillbank::purchases
