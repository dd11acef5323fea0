#include "catalogimport/text_rules.h"

namespace quillbank::catalogimport {

bool validIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  for (char c : text) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  // ASCII without spaces or controls is always valid text; kept explicit for the shared rule.
  return validText(text, kMaxIdentifierBytes);
}

}  // namespace quillbank::catalogimport
