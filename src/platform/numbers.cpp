/*
 * Turns text into a signed 64-bit number in one pass, gathering the digits as a magnitude and
 * applying the sign last.
 */
#include "platform/numbers.h"

#include <limits>

namespace quillbank::platform {

WholeNumber parseWholeNumber(std::string_view text, NumberSigns signs) {
  bool negative = false;
  if (!text.empty() && ((text[0] == '+' && signs.plus) || (text[0] == '-' && signs.minus))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {0, NumberFault::syntax};
  // The magnitude is gathered as unsigned, so that the most negative value still fits.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, NumberFault::syntax};
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so that nothing wraps: after 922337203685477580 a 7 still fits
    // the positive limit, an 8 does not.
    if (tooLarge || magnitude > (limit - digit) / 10) {
      tooLarge = true;
      // The scan goes on, since a later non-digit makes this a syntax fault instead.
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (tooLarge) {
    return {negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(), NumberFault::range};
  }
  // Negated while unsigned, where 2^63 wraps to itself; negating it as int64_t would overflow.
  return {negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude), NumberFault::none};
}

}  // namespace quillbank::platform
