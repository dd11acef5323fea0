#pragma once
// The two text rules shared by everything that checks catalog or import text.
#include <cstddef>
#include <string_view>

namespace quillbank::catalogimport {

// Byte limits used with validText.
constexpr size_t kMaxTextBytes = 512;        // product IDs, names, notes, bundle IDs, purchase fields
constexpr size_t kMaxSetNameBytes = 256;     // product-set display names
constexpr size_t kMaxIdentifierBytes = 128;  // identifiers (see validIdentifier)

// True when `text` is non-empty, at most `maxBytes` long, well-formed UTF-8, has no leading or
// trailing Unicode White_Space and contains no control character (U+0000..U+001F, U+007F..U+009F;
// tab and line feed included).
bool validText(std::string_view text, size_t maxBytes);

// True when `text` is valid text of at most 128 bytes made only of ASCII letters, digits, dots,
// underscores and hyphens (the pattern ^[A-Za-z0-9._-]+$).
bool validIdentifier(std::string_view text);

}  // namespace quillbank::catalogimport
