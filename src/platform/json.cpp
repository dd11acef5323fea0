#include "platform/json.h"

#include <array>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/error.h"
#include "platform/scan.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

// A byte as \u00XX, or a line separator as \u2028/\u2029.
void appendUnicodeEscape(std::string& out, unsigned code) {
  const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  out += "\\u";
  out += toHex(std::string_view(bytes, 2));
}

// Whether the three bytes at `at` are U+2028 or U+2029 (E2 80 A8, E2 80 A9).
bool isLineSeparatorAt(std::string_view text, size_t at) {
  return text[at] == '\xE2' && at + 2 < text.size() && text[at + 1] == '\x80' &&
         (text[at + 2] == '\xA8' || text[at + 2] == '\xA9');
}

// The escapes this program writes beyond what JSON requires: `<` `>` `&`, so that the text is safe
// inside HTML, and the line separators, which JavaScript does not accept inside a string. Appends
// the escape of the character at `at` and steps `at` past it when it takes one; false otherwise.
bool appendExtraEscape(std::string& out, std::string_view text, size_t& at, bool lineSeparators) {
  char c = text[at];
  if (c == '<' || c == '>' || c == '&') {
    appendUnicodeEscape(out, static_cast<unsigned char>(c));
    return true;
  }
  if (lineSeparators && isLineSeparatorAt(text, at)) {
    appendUnicodeEscape(out, text[at + 2] == '\xA8' ? 0x2028 : 0x2029);
    at += 2;
    return true;
  }
  return false;
}

// Bytes that may need an escape in a string; 0xE2 leads U+2028 and U+2029.
constexpr std::array<bool, 256> kMayEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) table[c] = true;
  table[0xE2] = true;
  return table;
}();

// The length of the longest prefix of bytes that never need an escape in a string, give or take
// the last block: no control character, none of `"` `\` `<` `>` `&`, and ASCII only (others are
// looked at one by one). Testing sixteen (SSE2) or eight (portable) bytes at once keeps writing the
// purchase submissions well below the cost of hashing them.
size_t plainPrefix(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                less = _mm_set1_epi8('<'), greater = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  for (; i + 16 <= size; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, quote)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, less)),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, greater), _mm_cmpeq_epi8(v, amp))));
    if (_mm_movemask_epi8(bad) != 0) break;
  }
#endif
  using namespace scan::detail;
  for (; i + 8 <= size; i += 8) {
    uint64_t w = load(data + i);
    if (((w & kHighs) | hasLess(w, 0x20) | hasByte(w, '"') | hasByte(w, '\\') | hasByte(w, '<') | hasByte(w, '>') |
         hasByte(w, '&')) != 0) {
      break;
    }
  }
  return i;
}

// Appends the escape of the byte at `at`, one that kMayEscape marks (a line separator in full),
// and steps `at` to the escaped character's last byte.
void appendEscape(std::string& out, std::string_view text, size_t& at) {
  switch (text[at]) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // Any other control character goes as \u00XX.
      if (!appendExtraEscape(out, text, at, true)) appendUnicodeEscape(out, static_cast<unsigned char>(text[at]));
      break;
  }
}

}  // namespace

std::string encodeJSON(const Json& value, EncodeOptions options) {
  std::string text = value.dump(options.indent ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  // `<`, `>`, `&` and the line separators only occur inside strings, so a textual pass is safe.
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (!appendExtraEscape(out, text, i, options.escapeLineSeparators)) out += text[i];
  }
  return out;
}

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skip whole blocks while none of their bytes can need an escape.
    i += plainPrefix(text.data() + i, text.size() - i);
    if (i >= text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    // Characters led by E2 other than the line separators pass unchanged.
    if (!kMayEscape[c] || (c == 0xE2 && !isLineSeparatorAt(text, i))) continue;
    out.append(text, start, i - start);
    appendEscape(out, text, i);
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

namespace {

// True when arrays and objects open more than kMaxJSONDepth levels at some point; brackets inside
// strings do not count. For valid JSON this is exactly the nesting depth, and any text that the
// parser would nest deeper has such a prefix, so the scan never refuses what the parser accepts
// and stops at the first bracket too many.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parseJSON(std::string_view text) {
  if (nestsTooDeep(text)) {
    throw Error("invalid JSON: nested deeper than " + std::to_string(kMaxJSONDepth) + " levels");
  }
  // The parser's own messages quote the bytes it last read, which may be a secret that a peer
  // echoed; only the offset is kept.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    throw Error("invalid JSON: syntax error at byte " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    throw Error("invalid JSON: a number is out of range");
  }
}

void wipeStrings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (Json& item : value) wipeStrings(item);
  }
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string stringOrEmpty(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : "";
}

void wrongType(const char* key) { throw Error(std::string("invalid JSON: wrong type for \"") + key + "\""); }

bool isRecord(const Json& value) {
  if (value.is_null()) return false;
  if (!value.is_object()) throw Error("invalid JSON: a record must be an object");
  return true;
}

const Json* recordMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && !value->is_object()) wrongType(key);
  return value;
}

const Json* listMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && !value->is_array()) wrongType(key);
  return value;
}

void readString(const Json& object, const char* key, std::string& target) {
  if (auto* v = member(object, key)) {
    if (!v->is_string()) wrongType(key);
    target = v->get<std::string>();
  }
}

void readBool(const Json& object, const char* key, bool& target) {
  if (auto* v = member(object, key)) {
    if (!v->is_boolean()) wrongType(key);
    target = v->get<bool>();
  }
}

void readInt(const Json& object, const char* key, long long& target) {
  if (auto* v = member(object, key)) {
    // An unsigned number beyond the largest long long is refused rather than wrapped around.
    bool fits = v->is_number_integer() && !(v->is_number_unsigned() &&
                                            v->get<unsigned long long>() >
                                                static_cast<unsigned long long>(std::numeric_limits<long long>::max()));
    if (!fits) wrongType(key);
    target = v->get<long long>();
  }
}

void readStrings(const Json& object, const char* key, std::vector<std::string>& target) {
  const Json* v = listMember(object, key);
  if (!v) return;
  target.clear();
  target.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) wrongType(key);
    target.push_back(item.get<std::string>());
  }
}

}  // namespace quillbank::platform
