#include "platform/new_private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

// The temporary name says what it would have become, so that one left by a killed run is
// recognised: ".NAME.tmp-" and 16 random hex digits, in the same directory.
std::string temporaryName(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + ".tmp-" + toHex(randomBytes(8));
}

// Renames without replacing; 0 or an errno.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int code = errno;
  if (code != EINVAL && code != ENOSYS) return code;
  // A file system without the flag: a hard link fails as well when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

FileDescriptor placeNewPrivateFile(const std::string& path, const std::function<void(int fd)>& fill) {
  std::string temporary;
  FileDescriptor file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temporary = temporaryName(path);
    file = createPrivateFile(temporary);
    if (file.get() < 0 && errno != EEXIST) throw systemError("open", temporary, errno);
  }
  if (file.get() < 0) throw systemError("open", temporary, EEXIST);
  try {
    fill(file.get());
    if (::fsync(file.get()) != 0) throw systemError("sync", temporary, errno);
    if (int code = renameNoReplace(temporary, path)) {
      throw systemError("rename", path, code, code == EEXIST ? ErrorKind::notCreated : ErrorKind::plain);
    }
  } catch (...) {
    file.close();
    ::unlink(temporary.c_str());
    throw;
  }
  // Until the directory is synced the name may not survive a power loss: the caller must not rely
  // on the file (remove what it replaces) before then, so a failed sync takes the file away again.
  try {
    fsyncDirectoryOf(path);
  } catch (...) {
    file.close();
    ::unlink(path.c_str());
    throw;
  }
  return file;
}

}  // namespace quillbank::platform
