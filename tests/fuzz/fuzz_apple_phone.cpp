// Trusted phone matching: the input is split at its first NUL into the typed and the masked number.
// A valid UTF-8 masked number without bullets always matches itself, and matching never throws.
// (In invalid UTF-8, removing a no-break space can join bytes into a bullet.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "appleconnect/phone.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view typed = input.substr(0, split);
  std::string_view masked = split == std::string_view::npos ? input : input.substr(split + 1);
  (void)quillbank::appleconnect::phoneMatches(typed, masked);
  bool plain = quillbank::platform::validUTF8(masked) && masked.find("\xE2\x80\xA2") == std::string_view::npos;
  if (plain && !quillbank::appleconnect::phoneMatches(masked, masked)) {
    __builtin_trap();
  }
  return 0;
}
