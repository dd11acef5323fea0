#pragma once
// The saved sign-in of one named profile, and the rules for its name, directory and JSON form.
#include <string>

#include "platform/json.h"

namespace quillbank::service {

struct Profile {
  std::string api;      // "api": the service origin this profile is bound to
  std::string session;  // "session": the service session; empty when signed out
  std::string email;    // "email"
  std::string project;  // "project", omitted when empty
  std::string app;      // "app", omitted when empty
};

// "api", "session" and "email" always; "project" and "app" only when set.
void to_json(platform::Json& j, const Profile& v);
// Lenient: unknown keys ignored, missing or null members left empty, `null` is an empty profile;
// a member of the wrong type or a value that is not an object throws platform::Error.
void from_json(const platform::Json& j, Profile& v);

// The file text of a saved profile: indented by two spaces, ending with a newline.
std::string encodeProfile(const Profile& profile);

// 1 to 48 ASCII letters, digits, underscores or hyphens, starting with a letter or digit.
bool validProfileName(const std::string& name);

// QUILLBANK_CONFIG_DIR when set and not empty, else the user's configuration directory
// (XDG_CONFIG_HOME, else $HOME/.config) joined with "quillbank". Throws when neither is known.
std::string configDirectory();

}  // namespace quillbank::service
