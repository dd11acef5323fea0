#pragma once
// The two text rules shared by everything that checks catalog or import text.
#include <cstddef>
#include <string_view>

#include "platform/valid_text.h"

namespace quillbank::catalogimport {

// Byte limits used with validText.
constexpr size_t kMaxTextBytes = 512;        // product IDs, names, notes, bundle IDs, purchase fields
constexpr size_t kMaxSetNameBytes = 256;     // product-set display names
constexpr size_t kMaxIdentifierBytes = 128;  // identifiers (see validIdentifier)

// The valid-text rule (see platform::validText) that every catalog field is checked with.
using platform::validText;

// True when `text` is valid text of at most 128 bytes made only of ASCII letters, digits, dots,
// underscores and hyphens (the pattern ^[A-Za-z0-9._-]+$).
bool validIdentifier(std::string_view text);

}  // namespace quillbank::catalogimport
