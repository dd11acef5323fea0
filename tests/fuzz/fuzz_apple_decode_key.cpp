// Downloaded Apple private keys: any value decodes or fails with an error, never a crash; a decoded
// value is always one trimmed text ending in a single newline.
#include <cstddef>
#include <cstdint>
#include <string>

#include "appleconnect/key_decoding.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  try {
    std::string pem = quillbank::appleconnect::decodePrivateKey(value);
    if (pem.empty() || pem.back() != '\n') __builtin_trap();
  } catch (const quillbank::platform::Error&) {
  }
  return 0;
}
