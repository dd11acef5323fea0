#pragma once
// Decimal whole numbers as people and peers write them: digits with an optional sign, nothing else
// (no spaces, no base prefix, no digit separators). Each caller words its own message.
#include <cstdint>
#include <string_view>

namespace quillbank::platform {

enum class NumberFault {
  none,
  syntax,  // not a whole number
  range,   // a whole number beyond 64 bits
};

struct WholeNumber {
  int64_t value = 0;  // with a range fault, the nearest end of the 64-bit range
  NumberFault fault = NumberFault::none;
};

// Which signs may stand before the digits.
struct NumberSigns {
  bool plus = true;
  bool minus = true;
};

// Reads `text` as a decimal integer.
WholeNumber parseWholeNumber(std::string_view text, NumberSigns signs = {});

}  // namespace quillbank::platform
