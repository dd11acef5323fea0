#include "platform/page_buffer.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace quillbank::platform {

namespace {

// Huge pages are 2 MiB where the system has them.
constexpr size_t kHugePage = 2u << 20;

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace

PageBuffer::PageBuffer(size_t capacity) : capacity_(capacity) {
  // A small buffer takes small pages: a huge one would be cleared in full at its first write.
  size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  bool huge = capacity >= kHugePage;
  mapped_ = roundUp(std::max<size_t>(capacity, 1), huge ? kHugePage : pageSize);
  // A huge-page buffer is mapped one step longer, so that it can start on a huge-page boundary.
  size_t length = mapped_ + (huge ? kHugePage : 0);
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(memory);
  auto aligned = huge ? roundUp(start, kHugePage) : start;
  if (aligned > start) ::munmap(memory, aligned - start);
  if (start + length > aligned + mapped_) {
    ::munmap(reinterpret_cast<void*>(aligned + mapped_), start + length - aligned - mapped_);
  }
  data_ = reinterpret_cast<char*>(aligned);
  if (huge) ::madvise(data_, mapped_, MADV_HUGEPAGE);  // advice only; ignored where unsupported
}

PageBuffer::~PageBuffer() { unmap(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageBuffer::unmap() {
  if (data_) ::munmap(data_, mapped_);
  data_ = nullptr;
}

void PageBuffer::grow(size_t capacity) {
  if (capacity <= capacity_) return;
  size_t mapped = roundUp(capacity, kHugePage);
  if (mapped > mapped_) {
    void* memory = ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(memory);
    ::madvise(data_, mapped, MADV_HUGEPAGE);
    mapped_ = mapped;
  }
  capacity_ = capacity;
}

void PageBuffer::wipe(size_t begin, size_t end) {
  end = std::min(end, capacity_);
  if (begin < end) OPENSSL_cleanse(data_ + begin, end - begin);
}

}  // namespace quillbank::platform
