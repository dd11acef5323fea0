/*
 * Extracts a numeric account ID from pasted text, trying a console address first and a bare number
 * second.
 */
#include "google/developer_id.h"

#include <regex>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::google {

std::string parseDeveloperID(const std::string& text) {
  static const std::regex kInAddress(R"(developers/([0-9]{15,25}))");
  static const std::regex kBare(R"(^[0-9]{15,25}$)");
  std::string trimmed = platform::trimSpace(text);
  std::smatch match;
  // The match may sit anywhere in the text: ".../developers/1234567890123456/app-list" gives
  // "1234567890123456", without the prefix.
  if (std::regex_search(trimmed, match, kInAddress)) return match.str(1);
  if (std::regex_match(trimmed, kBare)) return trimmed;
  platform::fail(
      "couldn't find a Play developer account ID in %s — paste your Play Console URL (it contains "
      "…/developers/NUMBER/…) or the numeric ID",
      platform::quote(trimmed));
}

}  // namespace quillbank::google
