#pragma once
// Trimming of Unicode White_Space for the purchase reader; the valid-text rule is the catalog's.
#include <string_view>

#include "catalogimport/text_rules.h"

namespace quillbank::purchases {

using catalogimport::validText;

// `text` without leading and trailing Unicode White_Space (a view into `text`).
std::string_view trimView(std::string_view text);

}  // namespace quillbank::purchases
