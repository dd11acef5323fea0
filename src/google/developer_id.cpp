#include "google/developer_id.h"

#include <regex>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::google {

std::string ParseDeveloperID(const std::string& text) {
  static const std::regex inAddress(R"(developers/([0-9]{15,25}))");
  static const std::regex bare(R"(^[0-9]{15,25}$)");
  std::string trimmed = platform::trimSpace(text);
  std::smatch match;
  if (std::regex_search(trimmed, match, inAddress)) return match.str(1);
  if (std::regex_match(trimmed, bare)) return trimmed;
  platform::fail(
      "couldn't find a Play developer account ID in %s — paste your Play Console URL (it contains "
      "…/developers/NUMBER/…) or the numeric ID",
      platform::quote(trimmed));
}

}  // namespace quillbank::google
