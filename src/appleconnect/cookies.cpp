/*
 * Rebuilds all cookies as one header value, walking the joined text from semicolon to semicolon
 * and quoting values where the cookie name calls for it.
 */
#include "appleconnect/cookies.h"

#include "platform/text.h"

namespace quillbank::appleconnect {

std::string quoteDESCookies(const std::vector<std::string>& cookieValues) {
  if (cookieValues.empty()) return "";
  std::string joined;
  for (size_t i = 0; i < cookieValues.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += cookieValues[i];
  }
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = joined.find(';', start);
    std::string piece =
        platform::trimSpace(std::string_view(joined).substr(start, end == std::string::npos ? end : end - start));
    size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      // Only the first equals sign separates name from value, so DESx=ab== becomes DESx="ab==".
      std::string name = piece.substr(0, equals);
      std::string value = piece.substr(equals + 1);
      if (name.find("DES") != std::string::npos && (value.empty() || value[0] != '"')) {
        piece = name + "=\"" + value + "\"";
      }
    }
    // After the first piece `start` is at least 1, so this test leaves out the separator only
    // once.
    if (start > 0) out += "; ";
    out += piece;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace quillbank::appleconnect
