#pragma once
// ASCII-only character rules, for protocol words (header names, cookie attributes, URL schemes) and
// identifiers that are ASCII by rule. They never depend on the locale; platform::toLower is for
// Unicode text.
#include <string>
#include <string_view>

namespace quillbank::platform {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool isASCIIAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int asciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with A-Z (a-z) mapped to a-z (A-Z); every other byte stays as it is.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// Whether `a` and `b` are equal once A-Z are taken as a-z.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

// `text` without leading and trailing spaces and tabs: the optional white space of HTTP headers and
// cookies (a view into `text`).
std::string_view trimBlanks(std::string_view text);

}  // namespace quillbank::platform
