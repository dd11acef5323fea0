#pragma once
// Instants as the whole seconds since the UNIX epoch that JWT claims and token lifetimes count.
#include <chrono>
#include <cstdint>

namespace quillbank::platform {

inline int64_t unixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace quillbank::platform
