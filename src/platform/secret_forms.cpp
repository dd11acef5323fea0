#include "platform/secret_forms.h"

#include <algorithm>
#include <bit>

#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

// What writers differ in when they write the same text; a row of the table names the ones it
// varies, and every combination of them is a form.
enum Choice : unsigned {
  kUpperHex = 1u << 0,              // "\u00E9" and "%C3%A9" rather than "\u00e9" and "%c3%a9"
  kEscapeNonASCII = 1u << 1,        // every character beyond ASCII as \uXXXX (UTF-16, surrogate pairs)
  kEscapeHTML = 1u << 2,            // <, > and & as \u003c, \u003e and \u0026 (as this program writes)
  kEscapeSlash = 1u << 3,           // / as \/
  kUnicodeControls = 1u << 4,       // every control character as \u00XX, none as \n \r \t \b \f
  kEscapeLineSeparators = 1u << 5,  // U+2028 and U+2029 as \u2028 and \u2029
  kPlusForSpace = 1u << 6,          // a space as + rather than %20
  kTrimmed = 1u << 7,               // without spaces at either end, as a header's value is read
};

void appendHex(std::string& out, unsigned value, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

void appendUnicodeEscape(std::string& out, unsigned unit, bool upper) {
  out += "\\u";
  appendHex(out, unit, 4, upper);
}

void asIs(std::string_view secret, unsigned, std::string& out) { out.append(secret); }

// As a status line or a folded header shows a multi-line value (a key file, say, whose last line
// end a header's reader then trims).
void lineEndsAsSpaces(std::string_view secret, unsigned choices, std::string& out) {
  size_t start = out.size();
  for (char c : secret) out += (c == '\r' || c == '\n') ? ' ' : c;
  if (!(choices & kTrimmed)) return;
  size_t first = out.find_first_not_of(" \t", start);
  if (first == std::string::npos) {
    out.resize(start);
    return;
  }
  out.resize(out.find_last_not_of(" \t") + 1);
  out.erase(start, first - start);
}

// The inside of a JSON string; `"` and `\` are escaped by every writer.
void jsonEscaped(std::string_view secret, unsigned choices, std::string& out) {
  bool upper = choices & kUpperHex;
  for (size_t i = 0; i < secret.size();) {
    auto byte = static_cast<unsigned char>(secret[i]);
    if (byte < 0x80) {
      ++i;
      const char* shortEscape = nullptr;
      switch (byte) {
        case '"':
          shortEscape = "\\\"";
          break;
        case '\\':
          shortEscape = "\\\\";
          break;
        case '\b':
          shortEscape = "\\b";
          break;
        case '\f':
          shortEscape = "\\f";
          break;
        case '\n':
          shortEscape = "\\n";
          break;
        case '\r':
          shortEscape = "\\r";
          break;
        case '\t':
          shortEscape = "\\t";
          break;
        default:
          break;
      }
      bool control = byte < 0x20;
      if (shortEscape && !(control && (choices & kUnicodeControls))) {
        out += shortEscape;
      } else if (control || ((choices & kEscapeHTML) && (byte == '<' || byte == '>' || byte == '&'))) {
        appendUnicodeEscape(out, byte, upper);
      } else if (byte == '/' && (choices & kEscapeSlash)) {
        out += "\\/";
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    size_t start = i;
    char32_t rune = 0;
    if (!decodeRune(secret, i, rune)) {  // not UTF-8: no writer escapes it as a character
      out += secret[start];
      continue;
    }
    bool separator = rune == 0x2028 || rune == 0x2029;
    if (!(choices & kEscapeNonASCII) && !(separator && (choices & kEscapeLineSeparators))) {
      out.append(secret.substr(start, i - start));
    } else if (rune >= 0x10000) {
      unsigned offset = rune - 0x10000;
      appendUnicodeEscape(out, 0xD800 + (offset >> 10), upper);
      appendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF), upper);
    } else {
      appendUnicodeEscape(out, rune, upper);
    }
  }
}

// Percent-encoding that leaves letters, digits and the bytes of `kept` as they are.
void percentEncoded(std::string_view secret, unsigned choices, std::string_view kept, std::string& out) {
  for (char c : secret) {
    auto byte = static_cast<unsigned char>(c);
    bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (alphanumeric || (byte != 0 && kept.find(c) != std::string_view::npos)) {
      out += c;
    } else if (byte == ' ' && (choices & kPlusForSpace)) {
      out += '+';
    } else {
      out += '%';
      appendHex(out, byte, 2, choices & kUpperHex);
    }
  }
}

struct FormRow {
  std::string_view name;
  void (*write)(std::string_view secret, unsigned choices, std::string& out);
  unsigned choices;  // the choices this row varies
};

// The table of forms. The percent rows differ in what they leave unencoded: RFC 3986's unreserved
// characters, HTML forms, JavaScript's encodeURIComponent, path segments (sub-delimiters kept), and
// nothing but letters and digits.
constexpr unsigned kPercentChoices = kUpperHex | kPlusForSpace;
constexpr FormRow kForms[] = {
    {"as it is", asIs, 0},
    {"line ends as spaces", lineEndsAsSpaces, kTrimmed},
    {"JSON string", jsonEscaped,
     kUpperHex | kEscapeNonASCII | kEscapeHTML | kEscapeSlash | kUnicodeControls | kEscapeLineSeparators},
    {"percent-encoded, unreserved kept",
     [](std::string_view s, unsigned c, std::string& out) { percentEncoded(s, c, "-._~", out); }, kPercentChoices},
    {"percent-encoded as a form",
     [](std::string_view s, unsigned c, std::string& out) { percentEncoded(s, c, "*-._", out); }, kPercentChoices},
    {"percent-encoded as a URI component",
     [](std::string_view s, unsigned c, std::string& out) { percentEncoded(s, c, "-_.!~*'()", out); }, kPercentChoices},
    {"percent-encoded as a path segment",
     [](std::string_view s, unsigned c, std::string& out) { percentEncoded(s, c, "-._~!$&'()*+,;=:@", out); },
     kPercentChoices},
    {"percent-encoded but letters and digits",
     [](std::string_view s, unsigned c, std::string& out) { percentEncoded(s, c, "", out); }, kPercentChoices},
};

}  // namespace

bool isShortSecret(std::string_view secret) {
  size_t characters = 0;
  char32_t rune = 0;
  for (size_t at = 0; at < secret.size() && characters < kShortSecretLength; ++characters) decodeRune(secret, at, rune);
  return characters < kShortSecretLength;
}

std::vector<std::string> secretForms(std::string_view secret) {
  std::vector<std::string> forms;
  if (secret.empty()) return forms;
  // Room for every form up front: a vector that grows moves its strings and leaves copies unwiped.
  size_t most = 0;
  for (const FormRow& row : kForms) most += size_t{1} << std::popcount(row.choices);
  forms.reserve(most);
  for (const FormRow& row : kForms) {
    // Every subset of the row's choices, the empty one included.
    for (unsigned choices = row.choices;; choices = (choices - 1) & row.choices) {
      std::string form;
      row.write(secret, choices, form);
      bool fresh = !form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end();
      if (fresh) forms.push_back(std::move(form));
      wipe(form);
      if (choices == 0) break;
    }
  }
  return forms;
}

}  // namespace quillbank::platform
