#pragma once
// The valid-text rule every identifier, name and field is held to, and trimming without copying.
#include <cstddef>
#include <string_view>

namespace quillbank::platform {

// True when `text` is non-empty, at most `maxBytes` long, well-formed UTF-8, has no leading or
// trailing Unicode White_Space and contains no control character (U+0000..U+001F, U+007F..U+009F;
// tab and line feed included).
bool validText(std::string_view text, size_t maxBytes);

// `text` without leading and trailing Unicode White_Space (a view into `text`).
std::string_view trimView(std::string_view text);

}  // namespace quillbank::platform
