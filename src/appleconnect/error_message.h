#pragma once
// Reading Apple's error answers.
#include <string>
#include <string_view>

namespace quillbank::appleconnect {

// The first `errors[].detail` (or its title), else the first `serviceErrors[].message` (or its
// title); "request rejected" when the body is not such an object or both lists are empty.
std::string appleErrorMessage(std::string_view body);

}  // namespace quillbank::appleconnect
