#pragma once
// The current time in UTC as text.
#include <ctime>
#include <string>

namespace quillbank::platform {

// The current UTC time written with strftime's `format` (at most 63 characters).
inline std::string utcNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  size_t length = std::strftime(text, sizeof text, format, &utc);
  return std::string(text, length);
}

}  // namespace quillbank::platform
