#include "catalogimport/text_rules.h"

#include "platform/text.h"

namespace quillbank::catalogimport {

namespace {
// Unicode control category Cc, inlined for the per-character loop.
inline bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }
}  // namespace

bool validText(std::string_view text, size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) return false;
  size_t pos = 0;
  char32_t rune = 0;
  bool first = true;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII, the common case, without the general decoder
      rune = byte;
      ++pos;
    } else if (!platform::decodeRune(text, pos, rune)) {
      return false;
    }
    if (isControl(rune)) return false;
    if (first && platform::isSpace(rune)) return false;
    first = false;
  }
  // `rune` now holds the last character.
  return !platform::isSpace(rune);
}

bool validIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  // ASCII without spaces or controls is always valid text; kept explicit for the shared rule.
  return validText(text, kMaxIdentifierBytes);
}

}  // namespace quillbank::catalogimport
