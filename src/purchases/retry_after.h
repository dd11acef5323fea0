#pragma once
// Reading a Retry-After header: a number of seconds, or an HTTP date.
#include <chrono>
#include <optional>
#include <string_view>

namespace quillbank::purchases {

// Parses an HTTP date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"),
// RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

// The wait that a Retry-After value asks for: a decimal integer above zero counts seconds; a date in
// the future asks to wait until then. Nothing (the default wait stands) for a date that has passed
// and for a value that is neither.
std::optional<std::chrono::milliseconds> retryAfterDelay(std::string_view value,
                                                          std::chrono::system_clock::time_point now);

}  // namespace quillbank::purchases
