/*
 * Turns a header value into a wait, trying a number of seconds first and a date second. A date is
 * held against three fixed layouts in turn, each with a fresh Scanner over the full text, because
 * a failed attempt may already have consumed part of it. The fields of the layout that matches go
 * to makeTime, which refuses impossible dates and times.
 */
#include "platform/retry_after.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/numbers.h"

namespace quillbank::platform {

namespace {

using namespace std::chrono;

// The order matters: a name's position plus one is the month number. In the two day tables only
// the spelling counts, as their index is not asked for.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// A small cursor over the text; every step fails the parse when the text does not fit.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // On a shorter text substr gives just what is left, so the comparison fails without reading past
  // the end. A failed literal consumes nothing, which lets oneOf try name after name.
  bool literal(std::string_view expected) {
    if (text_.substr(0, expected.size()) != expected) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `width` digits; a leading space stands for a zero when `spacePadded` is set.
  bool number(size_t width, int& value, bool spacePadded = false) {
    if (text_.size() < width) return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = text_[i];
      // The day " 6" reads as 6; a space in the second place is refused.
      if (spacePadded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(width);
    return true;
  }
  template <size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int* index = nullptr) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        if (index) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool clock(int& hour, int& minute, int& second) {
    return number(2, hour) && literal(":") && number(2, minute) && literal(":") && number(2, second);
  }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::optional<system_clock::time_point> makeTime(int year, int month, int day, int hour, int minute, int second) {
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days such as 30 February. The fields are read from digits alone and cannot be
  // negative, so upper bounds are enough for the clock.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// The number in a value that is a plain decimal integer (with a sign where the rules allow one),
// at most `rules.maxSeconds`.
std::optional<long long> wholeSeconds(std::string_view value, RetryAfterRules rules) {
  WholeNumber count = parseWholeNumber(value, {.plus = rules.plusSign, .minus = rules.plusSign});
  // The sign is tested before the range fault: a negative number beyond 64 bits arrives as the
  // minimum and must not count as a long wait under `rules.saturate`.
  if (count.fault == NumberFault::syntax || count.value < 0) return std::nullopt;
  if (count.fault == NumberFault::range && !rules.saturate) return std::nullopt;
  return std::min<long long>(count.value, rules.maxSeconds);
}

}  // namespace

std::optional<system_clock::time_point> parseHTTPDate(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  {  // IMF-fixdate
    Scanner s(text);
    // "Sunday, " also begins with a name from the short table, but then fails at the comma because
    // "day" follows, which leaves it to the RFC 850 form.
    if (s.oneOf(kDays) && s.literal(", ") && s.number(2, day) && s.literal(" ") && s.oneOf(kMonths, &month) &&
        s.literal(" ") && s.number(4, year) && s.literal(" ") && s.clock(hour, minute, second) && s.literal(" GMT") &&
        s.done()) {
      return makeTime(year, month + 1, day, hour, minute, second);
    }
  }
  {  // RFC 850, two-digit years from 1969 to 2068
    Scanner s(text);
    if (s.oneOf(kWeekdays) && s.literal(", ") && s.number(2, day) && s.literal("-") && s.oneOf(kMonths, &month) &&
        s.literal("-") && s.number(2, year) && s.literal(" ") && s.clock(hour, minute, second) && s.literal(" GMT") &&
        s.done()) {
      return makeTime(year + (year >= 69 ? 1900 : 2000), month + 1, day, hour, minute, second);
    }
  }
  {  // asctime
    Scanner s(text);
    if (s.oneOf(kDays) && s.literal(" ") && s.oneOf(kMonths, &month) && s.literal(" ") && s.number(2, day, true) &&
        s.literal(" ") && s.clock(hour, minute, second) && s.literal(" ") && s.number(4, year) && s.done()) {
      return makeTime(year, month + 1, day, hour, minute, second);
    }
  }
  return std::nullopt;
}

// The time left until a date is rounded up to whole milliseconds, so that the wait does not end
// before it: 1.2004 s gives 1201 ms.
std::optional<milliseconds> retryAfterDelay(std::string_view value, system_clock::time_point now,
                                            RetryAfterRules rules) {
  // A count of 0 asks for no wait: it falls through, matches no date form and ends as nothing.
  if (auto count = wholeSeconds(value, rules); count && *count > 0) return seconds(*count);
  if (!rules.dates) return std::nullopt;
  // Only a date still to come replaces the default wait; one that has passed leaves it as it is.
  if (auto when = parseHTTPDate(value); when && *when > now) return ceil<milliseconds>(*when - now);
  return std::nullopt;
}

}  // namespace quillbank::platform
