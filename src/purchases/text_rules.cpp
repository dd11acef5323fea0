#include "purchases/text_rules.h"

#include "platform/text.h"

namespace quillbank::purchases {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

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
