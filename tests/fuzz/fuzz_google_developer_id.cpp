// ParseDeveloperID on arbitrary text: an ID or a platform::Error, and any ID is 15 to 25 digits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "google/developer_id.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::string id = quillbank::google::parseDeveloperID(text);
    if (id.size() < 15 || id.size() > 25 || id.find_first_not_of("0123456789") != std::string::npos) std::abort();
  } catch (const quillbank::platform::Error&) {
  }
  return 0;
}
