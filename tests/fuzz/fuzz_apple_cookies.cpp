// Cookies from Apple's answers: arbitrary Set-Cookie lines go into the jar, and the Cookie header it
// produces is re-quoted; the result never holds a line break and re-quoting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "appleconnect/cookies.h"
#include "platform/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(input.substr(start, end - start));
  }
  lines.push_back(input.substr(start));
  quillbank::platform::CookieJar jar;
  jar.store("https://idmsa.apple.com/appleauth/auth/signin", lines);
  std::string header = jar.header("https://idmsa.apple.com/appleauth/auth/signin/complete");
  std::string quoted = quillbank::appleconnect::quoteDESCookies({header});
  if (quoted.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  if (!header.empty() && quillbank::appleconnect::quoteDESCookies({quoted}) != quoted) __builtin_trap();
  // Re-quoting raw input must not crash either.
  (void)quillbank::appleconnect::quoteDESCookies(lines);
  return 0;
}
