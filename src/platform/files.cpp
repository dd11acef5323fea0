/*
 * Creates private files, fills and swaps them, takes lock files and reads regular files up to a
 * size limit. The writing paths start from one exclusive open, so an existing file is never opened
 * for writing here; replacing a file fills a temporary neighbour and renames it over the target.
 * Low-level helpers report through a return value and errno, which the throwing functions turn
 * into Error at once, before another call can change it. Bounded reads return a fault code
 * instead, and readInputFile maps that to the caller's messages.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

// Returns the raw descriptor, or -1 with errno set. The umask can only take bits away from 0600,
// so the file is never open to group or others, even before a later fchmod.
int createExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void writeAll(int fd, const std::string& path, const std::string& data) {
  if (!writeFully(fd, data)) throw systemError("write", path, errno);
}

// Writes, syncs and closes an exclusively created file; removes it when any step fails.
void fillNewFile(int rawFd, const std::string& path, const std::string& data) {
  FileDescriptor fd(rawFd);
  try {
    // The creation mode passes through the umask; owner read and write are what we need.
    if (::fchmod(fd.get(), 0600) != 0) throw systemError("chmod", path, errno);
    writeAll(fd.get(), path, data);
    // The data must be on disk before replaceFileAtomically renames the file, or a crash could
    // leave the target's name on incomplete content.
    if (::fsync(fd.get()) != 0) throw systemError("sync", path, errno);
    if (fd.close() != 0) throw systemError("close", path, errno);
  } catch (...) {
    // Does nothing if the close above was the step that failed, because FileDescriptor has already
    // dropped the number.
    fd.close();
    ::unlink(path.c_str());
    throw;
  }
}

std::string randomSuffix() {
  try {
    return toHex(randomBytes(8));
  } catch (const Error&) {
    throw Error("could not generate a random file name");
  }
}

// Purely textual: "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  int result = ::close(fd_);
  // Forgotten even when the close failed: the number may already be free, and a second close could
  // hit a file another thread has just opened.
  fd_ = -1;
  return result;
}

FileDescriptor createPrivateFile(const std::string& path) {
  FileDescriptor fd(createExclusive(path));
  // The creation mode passes through the umask; owner read and write are what we need.
  if (fd.get() >= 0 && ::fchmod(fd.get(), 0600) != 0) {
    // Closing and unlinking may overwrite errno, so the fchmod error is kept and put back; the
    // closed descriptor then reads as -1, which signals the failure.
    int code = errno;
    fd.close();
    ::unlink(path.c_str());
    errno = code;
  }
  return fd;
}

bool writeOnce(int fd, std::string_view data) {
  ssize_t written;
  do {
    written = ::write(fd, data.data(), data.size());
  } while (written < 0 && errno == EINTR);
  // A short write counts as failure and is not resumed, and errno then says nothing about it.
  return written == static_cast<ssize_t>(data.size());
}

bool writeFully(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing sets no errno, so callers get EIO instead of a stale value.
      if (written == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

void writeNewPrivateFile(const std::string& path, const std::string& data) {
  int fd = createExclusive(path);
  if (fd < 0) throw systemError("open", path, errno, ErrorKind::notCreated);
  fillNewFile(fd, path, data);
}

void replaceFileAtomically(const std::string& path, const std::string& data, const std::string& tempPrefix) {
  std::string directory = directoryOf(path);
  std::string temporary;
  int fd = -1;
  // Only a name already taken leads to another try with a new suffix; other errors end the loop at
  // once.
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    temporary = directory + "/" + tempPrefix + randomSuffix();
    fd = createExclusive(temporary);
    if (fd < 0 && errno != EEXIST) throw systemError("open", temporary, errno);
  }
  if (fd < 0) throw systemError("open", temporary, EEXIST);
  fillNewFile(fd, temporary, data);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    throw systemError("rename", temporary, code);
  }
  fsyncDirectoryOf(path);
}

bool LockFile::acquire(const std::string& path, bool recordPID) {
  if (held()) return false;
  int rawFd = createExclusive(path);
  if (rawFd < 0) return false;
  FileDescriptor fd(rawFd);
  // The lock is the file's existence, not the descriptor, which closes on return. From here on
  // release() will remove the file.
  path_ = path;
  if (!recordPID) return true;
  // The PID tells a person which process holds the lock; failing to write it changes nothing.
  std::string pid = std::to_string(::getpid()) + "\n";
  ssize_t ignored = ::write(fd.get(), pid.data(), pid.size());
  (void)ignored;
  return true;
}

void LockFile::release() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  // Makes a second release harmless: it cannot remove a lock file that someone else has since
  // created at the same path.
  path_.clear();
}

void fsyncDirectoryOf(const std::string& path) {
  std::string directory = directoryOf(path);
  int rawFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rawFd < 0) throw systemError("open", directory, errno);
  FileDescriptor fd(rawFd);
  // Some file systems cannot sync a directory; the rename itself has happened either way.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    throw systemError("sync", directory, errno);
  }
}

BoundedRead readRegularFile(const std::string& path, size_t limit, bool followLinks) {
  BoundedRead result;
  auto failWith = [&](ReadFault fault, int error = 0) {
    result.fault = fault;
    result.error = error;
    result.data.clear();
    return std::move(result);
  };
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    int code = errno;
    if (code == ENOENT) return failWith(ReadFault::missing, code);
    // When links are followed, ELOOP means too many of them in the path, so it falls through to
    // the general open fault.
    if (code == ELOOP && !followLinks) return failWith(ReadFault::link, code);
    return failWith(ReadFault::open, code);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failWith(ReadFault::stat, errno);
  result.mode = info.st_mode;
  result.owner = info.st_uid;
  if (!S_ISREG(info.st_mode)) return failWith(ReadFault::notRegular);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > limit) {
    return failWith(ReadFault::tooLarge);
  }
  // One byte past the size seen, so that the end of the file is found in one read, and never past
  // one byte over the limit, so that a file that grew is noticed without reading all of it.
  size_t ceiling = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  size_t total = 0;
  // For a 10-byte file and a limit of 100 this is 11 bytes: the first read gives 10, the next
  // finds the end in the spare byte. With 100 bytes it is 101, and filling it proves the file
  // grew.
  result.data.resize(std::min(static_cast<size_t>(info.st_size) + 1, ceiling));
  while (true) {
    if (total == result.data.size()) {
      if (total >= ceiling) break;
      // At least doubles the buffer, by 8192 bytes or more, up to the ceiling.
      result.data.resize(std::min(ceiling, total + std::max<size_t>(total, 8192)));
    }
    ssize_t n = ::read(fd.get(), result.data.data() + total, result.data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(ReadFault::read, errno);
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (total > limit) return failWith(ReadFault::grew);
  result.data.resize(total);
  return result;
}

std::string readInputFile(const std::string& path, size_t limit, const InputFileMessages& messages) {
  auto file = readRegularFile(path, limit, true);
  switch (file.fault) {
    case ReadFault::none:
      return std::move(file.data);
    case ReadFault::missing:
    case ReadFault::link:
    case ReadFault::open:
      throw Error(messages.cannotOpen);
    case ReadFault::stat:
    case ReadFault::notRegular:
    case ReadFault::tooLarge:
      throw Error(messages.notAcceptable);
    case ReadFault::read:
    // Leaves the switch for the throw below it.
    case ReadFault::grew:
      break;
  }
  throw Error(messages.cannotRead);
}

}  // namespace quillbank::platform
