// Feeds arbitrary bytes to the two key-file checks: an App Store .p8 file and a Google
// service-account file. Both must only ever accept or throw platform::Error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/setup/apple_key.h"
#include "cli/setup/google_key_file.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    quillbank::cli::validateAppleKey(bytes);
  } catch (const quillbank::platform::Error&) {
  }
  try {
    quillbank::cli::validateGoogleFile(bytes);
  } catch (const quillbank::platform::Error&) {
  }
  return 0;
}
