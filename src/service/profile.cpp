/*
 * Converts a profile to and from its JSON file text and settles which names and directory it may
 * use. Loading a session checks the name and then joins it to the directory, so both rules
 * together decide the file's path.
 */
#include "service/profile.h"

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/error.h"

namespace quillbank::service {

using platform::environment;
using platform::Error;
using platform::fail;
using platform::Json;

void to_json(Json& j, const Profile& v) {
  j = Json::object();
  j["api"] = v.api;
  j["session"] = v.session;
  j["email"] = v.email;
  if (!v.project.empty()) j["project"] = v.project;
  if (!v.app.empty()) j["app"] = v.app;
}

void from_json(const Json& j, Profile& v) {
  if (j.is_null()) return;
  if (!j.is_object()) throw Error("invalid JSON: a profile must be an object");
  platform::readString(j, "api", v.api);
  platform::readString(j, "session", v.session);
  platform::readString(j, "email", v.email);
  platform::readString(j, "project", v.project);
  platform::readString(j, "app", v.app);
}

std::string encodeProfile(const Profile& profile) {
  return platform::encodeJSON(Json(profile), {.indent = true}) + "\n";
}

// The name becomes part of a file name, so refusing dots and slashes keeps it inside the
// configuration directory. The size test comes first because name[0] is read next.
bool validProfileName(const std::string& name) {
  if (name.empty() || name.size() > 48) return false;
  auto alnum = platform::isASCIIAlphanumeric;
  if (!alnum(name[0])) return false;
  for (char c : name) {
    if (!alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string configDirectory() {
  std::string explicitDir = environment("QUILLBANK_CONFIG_DIR");
  if (!explicitDir.empty()) return explicitDir;
  std::string base = environment("XDG_CONFIG_HOME");
  if (!base.empty()) {
    if (base[0] != '/') fail("path in $XDG_CONFIG_HOME is relative");
  } else {
    // With HOME=/home/u and the other two variables empty, the result is
    // /home/u/.config/quillbank.
    std::string home = environment("HOME");
    if (home.empty()) fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = home + "/.config";
  }
  return base + "/quillbank";
}

}  // namespace quillbank::service
