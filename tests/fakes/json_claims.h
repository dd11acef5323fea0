#pragma once
// What the store fakes ask of a JWT's header and claims, as the real services check them.
#include <string>

#include "platform/json.h"

namespace quillbank::testing {

// Whether `object` has the string member `name` equal to `expected`.
inline bool hasString(const platform::Json& object, const char* name, const std::string& expected) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

// Whether `object` has the integer member `name`.
inline bool hasInteger(const platform::Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_integer();
}

}  // namespace quillbank::testing
