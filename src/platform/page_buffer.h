#pragma once
// Large buffers that the system hands out in whole pages, huge ones where it offers them.
#include <cstddef>

namespace quillbank::platform {

// This class is a block of anonymous memory mapped at once: only the pages written count against
// memory, and a page is faulted in zeroed by the system (no second pass to clear it).
class PageBuffer {
 public:
  PageBuffer() = default;
  // Throws std::bad_alloc when the system refuses the mapping.
  explicit PageBuffer(size_t capacity);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Makes room for `capacity` bytes, keeping the content (the block may move). Throws
  // std::bad_alloc when the system refuses.
  void grow(size_t capacity);

  // Overwrites the bytes from `begin` up to `end` (at most the capacity) with zeros.
  void wipe(size_t begin, size_t end);

 private:
  void unmap();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the mapping's length, a whole number of pages
};

}  // namespace quillbank::platform
