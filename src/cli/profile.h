#pragma once
// The saved sign-in of one named profile.
#include <string>

#include "platform/json.h"

namespace quillbank::cli {

struct Profile {
  std::string API;      // "api": the service origin this profile is bound to
  std::string Session;  // "session": the service session; empty when signed out
  std::string Email;    // "email"
  std::string Project;  // "project", omitted when empty
  std::string App;      // "app", omitted when empty
};

}  // namespace quillbank::cli
