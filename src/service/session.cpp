/*
 * Opens one profile file under a lock and builds the service client from it. load prepares a
 * private directory, takes the lock, reads and checks the file, settles the API origin and creates
 * the client; authenticated runs it and also demands a session. Edits made through profile() stay
 * in memory until save writes them. release gives up the lock, so it belongs after the last save.
 */
#include "service/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::service {

using platform::fail;
using platform::systemError;

namespace {

#ifndef QUILLBANK_STAGING_ORIGIN
// Used when the profile names no origin; a build may define the macro to choose another.
#define QUILLBANK_STAGING_ORIGIN "https://staging.quillbank.example"
#endif

constexpr const char* kNotPrivateFile =
    "profile must be a regular, private file (chmod 600); session credentials were not read";

// Creates `directory` and its missing parents with mode 0700, then sets 0700 on it.
void makePrivateDirectory(const std::string& directory) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 skips a leading slash: /home/u/.config yields /home, /home/u and
    // /home/u/.config, where npos ends the loop after the full path.
    pos = directory.find('/', pos + 1);
    partial = directory.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw systemError("mkdir", partial, errno);
  }
  // mkdir also reports EEXIST for a plain file, so the type is checked before the mode is changed.
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) throw systemError("stat", directory, errno);
  if (!S_ISDIR(info.st_mode)) throw systemError("mkdir", directory, ENOTDIR);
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

ProfileSession::ProfileSession(const std::string& profileName, const std::string& apiURL, SecretSink addSecret)
    : profileName_(profileName), apiURL_(apiURL), addSecret_(std::move(addSecret)) {}

void ProfileSession::load() {
  if (!path_.empty()) return;
  if (!validProfileName(profileName_)) fail("invalid profile name; use letters, numbers, dashes, and underscores");
  std::string directory = configDirectory();
  makePrivateDirectory(directory);
  std::string profilePath = directory + "/" + profileName_ + ".json";

  // The lock is taken before the file is read, so that two commands using the same profile do not
  // overwrite each other's changes between load and save.
  if (!lock_.acquire(profilePath + ".lock")) {
    fail(
        "profile is busy or cannot be locked. If a previous command crashed, remove %s.lock after checking no "
        "CLI is running",
        profilePath);
  }
  // Set only once the lock is held; a failed lock leaves it empty, so loaded() stays false and
  // save refuses.
  path_ = profilePath;

  struct stat info {};
  // lstat looks at the link itself, so a symbolic link is refused; a missing file is no error here
  // and leads to an empty profile.
  if (::lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    fail(kNotPrivateFile);
  }
  Profile loaded;
  if (auto content = readProfileFile(path_); content && !content->empty()) {
    try {
      loaded = platform::parseJSON(*content).get<Profile>();
    } catch (const std::exception&) {
      fail("profile is invalid; use a new --profile to sign in");
    }
  }
  // The session is a credential: keep it out of every message from here on.
  if (addSecret_) addSecret_(loaded.session);

  std::string origin = loaded.api.empty() ? std::string(QUILLBANK_STAGING_ORIGIN) : loaded.api;
  if (!apiURL_.empty()) {
    std::string requested = validateAPI(apiURL_);
    std::string saved = origin;
    while (!saved.empty() && saved.back() == '/') saved.pop_back();
    // A saved session may go only to the origin it belongs to. A signed-out profile has no such
    // tie and may move to the requested one.
    if (!loaded.session.empty() && requested != saved) {
      fail("this profile is signed in to a different API. Use a separate --profile for another server");
    }
    origin = requested;
  }
  loaded.api = validateAPI(origin);
  profile_ = loaded;
  api_ = newAPI(profile_.api, profile_.session);
}

void ProfileSession::save() {
  if (path_.empty()) fail("the profile must be loaded before it is saved");
  platform::replaceFileAtomically(path_, encodeProfile(profile_), ".profile-");
}

void ProfileSession::authenticated() {
  load();
  if (api_->session().empty()) fail("sign in first with quillbank auth login");
}

void ProfileSession::release() { lock_.release(); }

}  // namespace quillbank::service
