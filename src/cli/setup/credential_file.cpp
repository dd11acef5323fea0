#include "cli/setup/credential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace quillbank::cli {
namespace {

// This class closes a file descriptor on every way out.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string readCredentialFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting forever on a FIFO; a regular file ignores it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) platform::fail("could not open the credential file; check its path and permissions");
  FileCloser closer(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > limit) {
    platform::fail("credential must be a regular file no larger than %d KiB", static_cast<int>(limit / 1024));
  }

  std::string data(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) platform::fail("could not read the credential file");
    done += static_cast<size_t>(n);
  }
  return data;
}

}  // namespace quillbank::cli
