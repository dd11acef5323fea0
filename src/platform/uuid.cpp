/*
 * Lets the length of the text pick the one spelling it could be, then checks its characters;
 * version and variant digits are not examined.
 */
#include "platform/uuid.h"

#include <cctype>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {
// Does no bounds check, so the caller must first make sure that from + count fits the string.
bool hexDigits(const std::string& s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool hyphenated(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast keeps bytes from 0x80 up from reaching isxdigit as negative values, which is
    // undefined.
    if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}
}  // namespace

void requireID(const std::string& value, const std::string& label) {
  bool ok = false;
  switch (value.size()) {
    case 32:
      ok = hexDigits(value, 0, 32);
      break;
    case 36:
      ok = hyphenated(value);
      break;
    case 38:
      ok = value.front() == '{' && value.back() == '}' && hyphenated(value.substr(1, 36));
      break;
    case 45:
      // 9 prefix characters and 36 more make 45; the prefix matches in either case.
      ok = toLower(value.substr(0, 9)) == "urn:uuid:" && hyphenated(value.substr(9));
      break;
  }
  if (!ok) fail("%s must be a valid UUID", label);
}

}  // namespace quillbank::platform
