/*
 * Parses a start time from left to right with a Cursor that drops each part it matches, so the
 * order of the reads is the accepted grammar. parseStartTime reads the date and an optional time,
 * then readZone must use up the rest. The checked fields become days, then seconds, then
 * milliseconds since the epoch.
 */
#include "evidence/start_time.h"

namespace quillbank::evidence {
namespace {

// This class reads fixed-width digits and expected characters from the front of a text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  // A failed read consumes nothing, but `value` may already have been overwritten.
  bool digits(size_t count, int& value) {
    if (text_.size() < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return true;
  }
  bool take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  bool take(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  bool nextIsDigit() const { return !text_.empty() && text_.front() >= '0' && text_.front() <= '9'; }
  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard Hinnant's algorithm).
int64_t daysFromCivil(int year, int month, int day) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of era 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The offset east of UTC in minutes, when the text ends in one; what is left must be nothing.
bool readZone(Cursor& cursor, int& offsetMinutes) {
  offsetMinutes = 0;
  if (cursor.empty() || cursor.take('Z') || cursor.take(" UTC")) return cursor.empty();
  int sign = cursor.take('+') ? 1 : cursor.take('-') ? -1 : 0;
  int hours = 0, minutes = 0;
  if (sign == 0 || !cursor.digits(2, hours)) return false;
  // The colon is optional: +05:30 and +0530 both give 330.
  cursor.take(':');
  if (!cursor.digits(2, minutes) || hours > 23 || minutes > 59) return false;
  offsetMinutes = sign * (hours * 60 + minutes);
  return cursor.empty();
}

}  // namespace

std::optional<int64_t> parseStartTime(std::string_view text) {
  Cursor cursor(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!cursor.digits(4, year) || !cursor.take('-') || !cursor.digits(2, month) || !cursor.take('-') ||
      !cursor.digits(2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  // With neither separator the time stays midnight, and a zone may still follow the date.
  if (cursor.take(' ') || cursor.take('T')) {
    if (!cursor.digits(2, hour) || !cursor.take(':') || !cursor.digits(2, minute)) return std::nullopt;
    if (cursor.take(':')) {
      if (!cursor.digits(2, second)) return std::nullopt;
      if (cursor.take('.') || cursor.take(',')) {
        // Milliseconds are enough to order purchases; finer digits are read and left out.
        int scale = 100, digit = 0;
        if (!cursor.nextIsDigit()) return std::nullopt;
        while (cursor.digits(1, digit)) {
          // ".25" adds 200, then 50. From the fourth digit on the scale is 0, so more digits add
          // nothing.
          millis += digit * scale;
          scale /= 10;
        }
      }
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (!readZone(cursor, offsetMinutes)) return std::nullopt;
  int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The offset is subtracted because local time east of UTC is ahead: 02:00+02:00 is 00:00 UTC.
  return (seconds - int64_t{offsetMinutes} * 60) * 1000 + millis;
}

}  // namespace quillbank::evidence
