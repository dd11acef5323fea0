#include "catalogimport/text_rules.h"

#include "platform/scan.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

namespace {
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// Runs of printable ASCII are checked a block at a time: store payloads run to 128 KiB each and
// a purchase file holds up to 64 MiB of them.
bool validText(std::string_view text, size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    pos += platform::scan::printableASCIIPrefix(text.data() + pos, text.size() - pos);
    if (pos >= text.size()) break;
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return false;
      ++pos;
      continue;
    }
    char32_t rune;
    if (!platform::decodeRune(text, pos, rune) || platform::isControl(rune)) return false;
  }
  // The text is well-formed UTF-8 now: only its first and last characters can be white space.
  char32_t rune;
  size_t first = 0;
  platform::decodeRune(text, first, rune);
  if (platform::isSpace(rune)) return false;
  size_t last = text.size() - 1;
  while (last > 0 && continuationByte(text[last])) --last;
  platform::decodeRune(text, last, rune);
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
