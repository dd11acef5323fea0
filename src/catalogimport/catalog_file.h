#pragma once
// A catalog file as the import reads it: its bytes within the size limit and the format its name
// gives; and the portable CSV template a new catalog starts from.
#include <string>
#include <string_view>

namespace quillbank::catalogimport {

// The portable CSV catalog template printed by `migrate template`, byte for byte.
extern const std::string_view kCatalogTemplate;

// Reads a regular file of at most 512 KiB and returns its bytes; a file that grows while it is read
// is refused. Throws platform::Error with a message of its own that never quotes the file.
std::string readCatalogFile(const std::string& path);

// The catalog format named by a file name: the extension of its last path element ("/" and "\"
// both separate elements) in lower case without the dot; "" when the name has no dot.
std::string catalogFormat(const std::string& path);

}  // namespace quillbank::catalogimport
