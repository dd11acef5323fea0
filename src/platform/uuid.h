#pragma once
// Identifiers given on the command line that must be UUIDs.
#include <string>

namespace quillbank::platform {

// Requires a UUID in one of its four spellings (32 hex digits; 36 with hyphens; the same in braces;
// with "urn:uuid:" before it); fails with "%s must be a valid UUID".
void requireID(const std::string& value, const std::string& label);

}  // namespace quillbank::platform
