#pragma once
// Private files: exclusive creation with owner-only permissions, full writes flushed to stable
// storage, atomic replacement, lock files and bounded reads of regular files.
#include <string>

namespace quillbank::platform {

// This class closes a file descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, since a failed close can mean lost data.
  int close();

 private:
  int fd_;
};

// Creates `path` new (O_EXCL|O_NOFOLLOW, 0600), writes all of `data`, fsyncs and closes it. On a
// failure after creation the partial file is removed. Throws platform::Error, of kind notCreated
// when the file could not be created at all.
void writeNewPrivateFile(const std::string& path, const std::string& data);

// Replaces `path` atomically: a temporary file named `tempPrefix` + random suffix in the same
// directory (0600, exclusive), written, fsynced, renamed over `path`, then the directory fsynced.
// The old file is untouched when any step fails.
void replaceFileAtomically(const std::string& path, const std::string& data,
                           const std::string& tempPrefix = ".tmp-");

// This class holds an exclusively created lock file (0600, containing the PID and a newline) and
// removes it when released or destroyed.
class LockFile {
 public:
  LockFile() = default;
  // Returns false when the lock file exists or cannot be created.
  bool acquire(const std::string& path);
  void release();
  bool held() const { return !path_.empty(); }
  ~LockFile() { release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  std::string path_;
};

void fsyncDirectoryOf(const std::string& path);

}  // namespace quillbank::platform
