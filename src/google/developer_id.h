#pragma once
// The Play developer account ID in a Play Console address or on its own.
#include <string>

namespace quillbank::google {

// The ID after "developers/" in a console address, or the whole text when it is 15 to 25 digits.
// Throws platform::Error quoting the (trimmed) text otherwise.
std::string parseDeveloperID(const std::string& text);

}  // namespace quillbank::google
