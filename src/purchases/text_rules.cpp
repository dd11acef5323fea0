#include "purchases/text_rules.h"

#include "platform/text.h"
#include "purchases/scan.h"

namespace quillbank::purchases {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// TODO(purchases): call catalogimport::validText once qb_purchases links qb_catalogimport; this
// local copy keeps the purchases library and its tests self-contained until then. It checks
// runs of ASCII bytes a block at a time, since store payloads run to 128 KiB each.
bool validText(std::string_view text, size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    pos += scan::printableASCIIPrefix(text.data() + pos, text.size() - pos);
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
  // The text is valid UTF-8 now: check its first and last characters for white space.
  char32_t rune;
  size_t pos0 = 0;
  platform::decodeRune(text, pos0, rune);
  if (platform::isSpace(rune)) return false;
  size_t last = text.size() - 1;
  while (last > 0 && continuationByte(text[last])) --last;
  platform::decodeRune(text, last, rune);
  return !platform::isSpace(rune);
}

std::string_view trimView(std::string_view text) {
  char32_t rune;
  while (!text.empty()) {
    size_t pos = 0;
    if (!platform::decodeRune(text, pos, rune) || !platform::isSpace(rune)) break;
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    // Step back to the lead byte of the last character (at most three continuation bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && continuationByte(text[start])) --start;
    size_t pos = start;
    if (!platform::decodeRune(text, pos, rune) || pos != text.size() || !platform::isSpace(rune)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quillbank::purchases
