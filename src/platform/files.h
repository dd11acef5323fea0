#pragma once
// Private files: exclusive creation with owner-only permissions, full writes flushed to stable
// storage, atomic replacement, lock files and bounded reads of regular files.
#include <string>
#include <string_view>

namespace quillbank::platform {

// This class closes a file descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives up ownership without closing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes `fd` instead.
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Closes now and reports the result, since a failed close can mean lost data.
  int close();

 private:
  int fd_;
};

// Creates `path` new and private (O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600 whatever the umask) for
// writing. On failure the descriptor is invalid and errno tells why.
FileDescriptor createPrivateFile(const std::string& path);

// Writes all of `data` to `fd`, resuming after interruptions. Returns false with errno set on a
// failed write.
bool writeFully(int fd, std::string_view data);
// Writes `data` with one write call (retried only when interrupted), so that a record is never
// split over two writes; false unless all of it was written.
bool writeOnce(int fd, std::string_view data);

// Creates `path` new (O_EXCL|O_NOFOLLOW, 0600), writes all of `data`, fsyncs and closes it. On a
// failure after creation the partial file is removed. Throws platform::Error, of kind notCreated
// when the file could not be created at all.
void writeNewPrivateFile(const std::string& path, const std::string& data);

// Replaces `path` atomically: a temporary file named `tempPrefix` + random suffix in the same
// directory (0600, exclusive), written, fsynced, renamed over `path`, then the directory fsynced.
// The old file is untouched when any step fails.
void replaceFileAtomically(const std::string& path, const std::string& data, const std::string& tempPrefix = ".tmp-");

// This class holds an exclusively created lock file (0600, containing the PID and a newline unless
// told to leave it empty) and removes it when released or destroyed.
class LockFile {
 public:
  LockFile() = default;
  // Returns false when the lock file exists or cannot be created.
  bool acquire(const std::string& path, bool recordPID = true);
  void release();
  bool held() const { return !path_.empty(); }
  ~LockFile() { release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  std::string path_;
};

void fsyncDirectoryOf(const std::string& path);

// Why a bounded read returned no content; each caller words its own message for each.
enum class ReadFault { none, missing, link, open, stat, notRegular, tooLarge, read, grew };

// This record is the outcome of a bounded read: the content, or the fault and its errno.
struct BoundedRead {
  ReadFault fault = ReadFault::none;
  int error = 0;
  std::string data;
  unsigned mode = 0;  // st_mode and owner of the open file, once it was examined
  unsigned owner = 0;
};

// Reads the regular file at `path` of at most `limit` bytes. It is opened non-blocking (a FIFO is
// refused, not waited on) and, unless `followLinks`, without following a final symbolic link; its
// type and size are checked on the open descriptor, and a file that grows past the limit while it
// is read is refused as well.
BoundedRead readRegularFile(const std::string& path, size_t limit, bool followLinks = false);

// The three messages of a user's input file: it could not be opened (missing, a link, refused), it
// is not acceptable (not a regular file, or over the limit), or it could not be read whole.
struct InputFileMessages {
  std::string cannotOpen;
  std::string notAcceptable;
  std::string cannotRead;
};

// readRegularFile following links, with each fault failing with its message from `messages`.
std::string readInputFile(const std::string& path, size_t limit, const InputFileMessages& messages);

}  // namespace quillbank::platform
