#pragma once
// Whether a text shows any part of a secret: a message that quotes a fragment of what a peer sent
// (a parser's "last read", a truncated echo) leaks as surely as one that quotes the whole secret,
// and redaction, which looks for whole secrets, cannot catch it.
#include <string>
#include <string_view>

namespace quillbank::testing {

// The first run of `window` consecutive bytes of `secret` that `text` contains, or "" when none
// does (or the secret is shorter than the window).
inline std::string shownPartOf(std::string_view text, std::string_view secret, size_t window = 8) {
  for (size_t at = 0; at + window <= secret.size(); ++at) {
    std::string_view part = secret.substr(at, window);
    if (text.find(part) != std::string_view::npos) return std::string(part);
  }
  return "";
}

}  // namespace quillbank::testing
