/*
 * Extends the header's single-character case rules to whole strings; UTF-8 sequences pass through
 * unchanged.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace quillbank::platform {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  // Sizes go first: this std::equal reads a.size() characters from `b`, past its end if shorter.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace quillbank::platform
