/*
 * Walks UTF-8 text one character at a time and builds checked, trimmed, quoted or case-mapped
 * copies of it. decodeRune is the base: it always advances, by one byte on invalid input, so the
 * loops built on it end and resume at the very next byte. Those loops then copy the original bytes
 * or write new ones, often through appendRune. The hex writers and backslashQuoted work on plain
 * bytes and need no valid UTF-8.
 */
#include "platform/text.h"

#include <utf8proc.h>

namespace quillbank::platform {

// Needs pos < s.size(), since the first byte is read unchecked. On failure rune may hold a partial
// value that callers must not use.
bool decodeRune(std::string_view s, size_t& pos, char32_t& rune) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    rune = b0;
    ++pos;
    return true;
  }
  int length;
  char32_t min;
  // The lead byte gives the length and the top bits of the value. C0, C1 and F5 to FF begin no
  // valid character, and 80 to BF are continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return false;
  }
  if (pos + length > s.size()) {
    ++pos;
    return false;
  }
  for (int i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below the three-byte minimum of 0x800, and is rejected as overlong;
  // F4 90 80 80 gives 0x110000, past the Unicode limit.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += length;
  return true;
}

// Checks no range: a surrogate passed in would come out as three bytes that decodeRune rejects.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool validUTF8(std::string_view text) {
  size_t pos = 0;
  char32_t rune;
  while (pos < text.size()) {
    if (!decodeRune(text, pos, rune)) return false;
  }
  return true;
}

bool isSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

std::string trimSpace(std::string_view text) {
  // start stays at text.size() until the first character to keep, and end follows the last one;
  // for "  a b " they become 2 and 5. Text of nothing but space leaves end at 0, hence an empty
  // result. Invalid bytes count as content.
  size_t pos = 0, start = text.size(), end = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t rune;
    if (!decodeRune(text, pos, rune) || !isSpace(rune)) {
      if (start == text.size()) start = before;
      end = pos;
    }
  }
  return start < end ? std::string(text.substr(start, end - start)) : std::string();
}

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t rune;
    if (!decodeRune(text, pos, rune)) {
      appendRune(out, kReplacementChar);
      continue;
    }
    // Carriage return and escape are dropped here too, so terminal control sequences lose their
    // lead byte.
    if (isControl(rune) && rune != '\n' && rune != '\t') continue;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

namespace {
bool isPrintable(char32_t r) {
  // The plain space is in category ZS, which is rejected below with the other separators, so it is
  // accepted first.
  if (r == ' ') return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  switch (category) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

const char kHex[] = "0123456789abcdef";
}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t r;
    if (!decodeRune(text, pos, r)) {
      auto b = static_cast<unsigned char>(text[start]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintable(r)) {
      out.append(text.substr(start, pos - start));
    } else if (r < 0x80) {
      out += "\\x";
      out += kHex[r >> 4];
      out += kHex[r & 15];
    } else {
      bool wide = r > 0xFFFF;
      out += wide ? "\\U" : "\\u";
      for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
    }
  }
  out += '"';
  return out;
}

std::string backslashQuoted(std::string_view text, char delimiter) {
  std::string out(1, delimiter);
  for (char c : text) {
    if (c == delimiter || c == '\\') out += '\\';
    out += c;
  }
  return out + delimiter;
}

namespace {
template <typename Map>
std::string mapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t r;
    // A truncated sequence yields one U+FFFD per byte: E2 82 alone gives two.
    if (!decodeRune(text, pos, r)) r = kReplacementChar;
    appendRune(out, map(r));
  }
  return out;
}
}  // namespace

std::string toValidUTF8(std::string_view text) {
  if (validUTF8(text)) return std::string(text);
  return mapRunes(text, [](char32_t r) { return r; });
}

std::string toLower(std::string_view text) {
  return mapRunes(text,
                  [](char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); });
}

std::string caseFold(std::string_view text) {
  // Simple folding: upper then lower maps every cased letter onto one representative.
  return mapRunes(text, [](char32_t r) {
    // Going through upper case merges variants: final sigma U+03C2 and plain sigma U+03C3 both
    // become U+03A3 and come back as U+03C3.
    auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(r));
    return static_cast<char32_t>(utf8proc_tolower(upper));
  });
}

bool equalFold(std::string_view a, std::string_view b) { return caseFold(a) == caseFold(b); }

void writeHex(std::string_view bytes, char* out) {
  // The unsigned type keeps b >> 4 within 0 to 15 for bytes from 0x80 up.
  for (unsigned char b : bytes) {
    *out++ = kHex[b >> 4];
    *out++ = kHex[b & 15];
  }
}

std::string toHex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  writeHex(bytes, out.data());
  return out;
}

}  // namespace quillbank::platform
