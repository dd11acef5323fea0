#pragma once
// Large buffers that the system hands out in whole pages, huge ones where it offers them.
#include <cstddef>

namespace quillbank::platform {

// This class is a block of anonymous memory mapped at once: only the pages written count against
// memory, a page is faulted in zeroed by the system (no second pass to clear it), and parts already
// used can be wiped and handed back while the rest is still at work.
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

  // Overwrites the bytes before `end` with zeros, hands the whole pages among them back to the
  // system, and remembers how far it got: later calls (and wipeAll) only touch what lies beyond,
  // so released pages are never faulted in again just to be cleared.
  void wipeBefore(size_t end);
  // Wipes the bytes before `end` that are not wiped yet (all the buffer held).
  void wipeAll(size_t end) { wipeBefore(end); }

 private:
  void unmap();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the mapping's length, a whole number of pages
  size_t wiped_ = 0;     // bytes before this are zeros
  size_t released_ = 0;  // the pages before this were handed back
};

}  // namespace quillbank::platform
