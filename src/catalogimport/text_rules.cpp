#include "catalogimport/text_rules.h"

#include "platform/ascii.h"

namespace quillbank::catalogimport {

bool validIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  for (char c : text) {
    bool allowed = platform::isASCIIAlphanumeric(c) || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  // ASCII without spaces or controls is always valid text; kept explicit for the shared rule.
  return validText(text, kMaxIdentifierBytes);
}

}  // namespace quillbank::catalogimport
