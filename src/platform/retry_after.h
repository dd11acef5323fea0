#pragma once
// Reading a Retry-After header: a number of seconds, or an HTTP date. Callers differ in what they
// accept, so the differences are rules of one reader.
#include <chrono>
#include <optional>
#include <string_view>

namespace quillbank::platform {

// Parses an HTTP date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"),
// RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

// What a caller accepts besides a plain decimal number of seconds.
struct RetryAfterRules {
  bool plusSign = false;                 // "+5" counts as five seconds ("-5" never asks for a wait)
  bool dates = true;                     // an HTTP date still to come asks to wait until then
  bool saturate = true;                  // a number too large for 64 bits asks for the longest wait; else it is ignored
  long long maxSeconds = 1'000'000'000;  // longer waits count as this long
};

// The wait that a Retry-After value asks for: a decimal integer above zero counts seconds; under
// `rules.dates`, a date in the future asks to wait until then. Nothing (the caller's default wait
// stands) for a date that has passed and for a value that is neither.
std::optional<std::chrono::milliseconds> retryAfterDelay(std::string_view value,
                                                         std::chrono::system_clock::time_point now,
                                                         RetryAfterRules rules = {});

}  // namespace quillbank::platform
