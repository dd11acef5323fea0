// Apple error answers: any body yields one message without throwing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "appleconnect/error_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quillbank::appleconnect::appleErrorMessage(body);
  return 0;
}
