/*
 * Keeps each profile's sign-in in a JSON file and connects it to the running command. Runner::load
 * works in a fixed order: check the name, prepare the directory, take the lock, read the file,
 * settle the API origin and create the client. A non-empty path makes later calls return at once,
 * so authenticated can call it freely before it demands a session. save needs that path and writes
 * the profile back through encodeProfile.
 */
#include "cli/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "cli/api_client.h"
#include "cli/runner.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::cli {

using platform::environment;
using platform::Error;
using platform::fail;
using platform::Json;
using platform::systemError;

namespace {

#ifndef QUILLBANK_STAGING_ORIGIN
// Used only when the build defines no origin; load falls back to it when the profile has none
// saved.
#define QUILLBANK_STAGING_ORIGIN "https://staging.quillbank.example"
#endif

constexpr const char* kNotPrivateFile =
    "profile must be a regular, private file (chmod 600); session credentials were not read";

// Creates `directory` and its missing parents with mode 0700, then sets 0700 on it.
void makePrivateDirectory(const std::string& directory) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash: "/a/b" creates "/a" first and then, with
    // pos at npos, the whole path.
    pos = directory.find('/', pos + 1);
    partial = directory.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST is normal for parents that are already there, but a plain file gives it too, hence
    // the type check after the loop.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw systemError("mkdir", partial, errno);
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) throw systemError("stat", directory, errno);
  if (!S_ISDIR(info.st_mode)) throw systemError("mkdir", directory, ENOTDIR);
  // mkdir leaves the mode of an existing directory alone, so it is set here; existing parents keep
  // theirs.
  if (::chmod(directory.c_str(), 0700) != 0) throw systemError("chmod", directory, errno);
}

// Reads the profile file without following a link; nullopt when it does not exist.
std::optional<std::string> readProfileFile(const std::string& path) {
  auto file = platform::readRegularFile(path, std::numeric_limits<size_t>::max());
  switch (file.fault) {
    case platform::ReadFault::none:
      return std::move(file.data);
    case platform::ReadFault::missing:
      return std::nullopt;
    case platform::ReadFault::link:
    case platform::ReadFault::notRegular:
    case platform::ReadFault::tooLarge:
    case platform::ReadFault::grew:
      // fail throws, so these cases do not run on into the next one.
      fail(kNotPrivateFile);
    case platform::ReadFault::open:
      throw systemError("open", path, file.error);
    case platform::ReadFault::stat:
      throw systemError("stat", path, file.error);
    case platform::ReadFault::read:
      throw systemError("read", path, file.error);
  }
  fail(kNotPrivateFile);
}

}  // namespace

void to_json(Json& j, const Profile& v) {
  j = Json::object();
  j["api"] = v.api;
  j["session"] = v.session;
  j["email"] = v.email;
  if (!v.project.empty()) j["project"] = v.project;
  if (!v.app.empty()) j["app"] = v.app;
}

void from_json(const Json& j, Profile& v) {
  // v keeps what it held, so null means an empty profile only if the caller passes an empty one.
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

bool validProfileName(const std::string& name) {
  // The empty test must precede the read of name[0]. Dots and slashes are refused, which keeps the
  // name a single path component: "team-1" passes, "../x" fails at its first character.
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
  // Used as given, without the "quillbank" suffix and without the absolute-path rule that applies
  // to XDG_CONFIG_HOME.
  if (!explicitDir.empty()) return explicitDir;
  std::string base = environment("XDG_CONFIG_HOME");
  if (!base.empty()) {
    if (base[0] != '/') fail("path in $XDG_CONFIG_HOME is relative");
  } else {
    std::string home = environment("HOME");
    if (home.empty()) fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = home + "/.config";
  }
  return base + "/quillbank";
}

void Runner::load() {
  if (!path.empty()) return;
  if (!validProfileName(profileName)) fail("invalid profile name; use letters, numbers, dashes, and underscores");
  std::string directory = configDirectory();
  makePrivateDirectory(directory);
  std::string profilePath = directory + "/" + profileName + ".json";

  // Taken before the file is read, so that no other command holding the same lock can change the
  // profile between this load and a later save.
  auto lock = std::make_shared<platform::LockFile>();
  if (!lock->acquire(profilePath + ".lock")) {
    fail(
        "profile is busy or cannot be locked. If a previous command crashed, remove %s.lock after checking no "
        "CLI is running",
        profilePath);
  }
  path = profilePath;
  // The closure shares ownership, which keeps the lock object alive after load returns.
  release = [lock] { lock->release(); };

  struct stat info {};
  // lstat looks at a link itself, so a link is refused even if it points to a regular file. A
  // missing file passes and leaves the profile empty, as an empty file does.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    fail(kNotPrivateFile);
  }
  Profile loaded;
  if (auto content = readProfileFile(path); content && !content->empty()) {
    try {
      loaded = platform::parseJSON(*content).get<Profile>();
    } catch (const std::exception&) {
      fail("profile is invalid; use a new --profile to sign in");
    }
  }
  // The session is a credential: keep it out of every message from here on.
  addSecret(loaded.session);

  std::string origin = loaded.api.empty() ? std::string(QUILLBANK_STAGING_ORIGIN) : loaded.api;
  if (!apiURL.empty()) {
    std::string requested = validateAPI(apiURL);
    std::string saved = origin;
    while (!saved.empty() && saved.back() == '/') saved.pop_back();
    // A saved session belongs to one server and must not be sent to another. Without a session the
    // requested origin simply replaces the saved one.
    if (!loaded.session.empty() && requested != saved) {
      fail("this profile is signed in to a different API. Use a separate --profile for another server");
    }
    origin = requested;
  }
  loaded.api = validateAPI(origin);
  // Assigned only after every check has passed, so a failed load leaves the runner's profile as it
  // was.
  profile = loaded;
  api = newAPI(profile.api, profile.session);
}

void Runner::save() {
  // load sets path only once it holds the lock, so this also stops a write by a runner that never
  // took it.
  if (path.empty()) fail("the profile must be loaded before it is saved");
  platform::replaceFileAtomically(path, encodeProfile(profile), ".profile-");
}

void Runner::authenticated() {
  load();
  if (api->session().empty()) fail("sign in first with quillbank auth login");
}

}  // namespace quillbank::cli
