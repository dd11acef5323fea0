/*
 * Converts the --team-id text by dropping one leading plus sign and requiring from_chars to
 * consume all the rest.
 */
#include "cli/setup/team_id.h"

#include <charconv>

#include "platform/error.h"

namespace quillbank::cli {

int64_t parseTeamID(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars itself accepts a minus, so "+-5" is stopped by the sign test; "12a" ends early, and
  // a number too large for int64_t sets the error.
  bool whole = !digits.empty() && digits[0] != '-' && error == std::errc() && end == digits.data() + digits.size();
  if (!whole || value < 1) platform::fail("--team-id must be a positive numeric App Store Connect provider ID");
  return value;
}

}  // namespace quillbank::cli
