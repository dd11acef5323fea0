#include "purchases/purchase_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::purchases {

namespace {

using platform::fail;
using platform::FileDescriptor;

// This class holds the file's bytes and overwrites them with zeros when it goes away. The memory
// is mapped on demand, so only the pages actually read count against memory, and in huge pages
// where the system allows, which makes filling 64 MiB markedly cheaper.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t capacity) : capacity_(capacity) {
    void* memory = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    ::madvise(memory, capacity, MADV_HUGEPAGE);  // advice only; ignored where unsupported
    data_ = static_cast<char*>(memory);
  }
  ~WipedBuffer() {
    OPENSSL_cleanse(data_, length);
    ::munmap(data_, capacity_);
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  char* data() { return data_; }
  size_t capacity() const { return capacity_; }
  size_t length = 0;

 private:
  char* data_ = nullptr;
  size_t capacity_;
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

  // Never more than the limit plus one byte, which lets the parser see a file that grew.
  WipedBuffer buffer(kMaxPurchaseFileBytes + 1);
  while (buffer.length < buffer.capacity()) {
    ssize_t got = ::read(fd.get(), buffer.data() + buffer.length, buffer.capacity() - buffer.length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("could not read purchase CSV");
    if (got == 0) break;
    buffer.length += static_cast<size_t>(got);
  }
  return parsePurchases(std::string_view(buffer.data(), buffer.length));
}

}  // namespace quillbank::purchases
