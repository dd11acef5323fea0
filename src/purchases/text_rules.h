#pragma once
// The text rules the purchase reader relies on: the shared valid-text rule and trimming of
// Unicode White_Space.
#include <cstddef>
#include <string_view>

namespace quillbank::purchases {

// The shared valid-text rule: non-empty, at most `maxBytes`, well-formed UTF-8, no surrounding
// Unicode White_Space, no control character.
bool validText(std::string_view text, size_t maxBytes);

// `text` without leading and trailing Unicode White_Space (a view into `text`).
std::string_view trimView(std::string_view text);

}  // namespace quillbank::purchases
