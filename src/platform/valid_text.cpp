#include "platform/valid_text.h"

#include "platform/scan.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// Runs of printable ASCII are checked a block at a time: store payloads run to 128 KiB each and
// a purchase file holds up to 64 MiB of them.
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
    if (!decodeRune(text, pos, rune) || isControl(rune)) return false;
  }
  // The text is well-formed UTF-8 now: only its first and last characters can be white space.
  char32_t rune;
  size_t first = 0;
  decodeRune(text, first, rune);
  if (isSpace(rune)) return false;
  size_t last = text.size() - 1;
  while (last > 0 && continuationByte(text[last])) --last;
  decodeRune(text, last, rune);
  return !isSpace(rune);
}

std::string_view trimView(std::string_view text) {
  char32_t rune;
  while (!text.empty()) {
    size_t pos = 0;
    if (!decodeRune(text, pos, rune) || !isSpace(rune)) break;
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    // Step back to the lead byte of the last character (at most three continuation bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && continuationByte(text[start])) --start;
    size_t pos = start;
    if (!decodeRune(text, pos, rune) || pos != text.size() || !isSpace(rune)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quillbank::platform
