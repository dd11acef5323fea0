#pragma once
// The saved sign-in an invocation works with: the profile file, loaded at most once and locked
// until the invocation ends, and the service client bound to the profile's origin and session.
#include <functional>
#include <memory>
#include <string>

#include "platform/files.h"
#include "service/api_client.h"
#include "service/profile.h"

namespace quillbank::service {

// This class loads, locks and saves one named profile and holds the client of its session.
class ProfileSession {
 public:
  // Told of each value read from the profile that must never be shown (the saved session).
  using SecretSink = std::function<void(const std::string&)>;

  // `profileName` and `apiURL` are the --profile and --api-url values; they are read when the
  // profile is loaded, so they may be set after construction (by the parser).
  ProfileSession(const std::string& profileName, const std::string& apiURL, SecretSink addSecret);
  ProfileSession(const ProfileSession&) = delete;
  ProfileSession& operator=(const ProfileSession&) = delete;

  // Loads the profile unless it is loaded: takes its lock, settles the API origin (the profile's,
  // the staging default, or --api-url) and creates the client. Throws with the user's message.
  void load();
  // Replaces the profile file atomically with `profile()`.
  void save();
  // load(), then requires a saved session ("sign in first with quillbank auth login").
  void authenticated();
  // Removes the profile's lock, if this session holds it.
  void release();

  bool loaded() const { return !path_.empty(); }
  // The profile file's path; empty until loaded.
  const std::string& path() const { return path_; }
  // The saved sign-in as loaded, and as it will be saved.
  Profile& profile() { return profile_; }
  // The client of the loaded profile's origin and session; only after load().
  ApiClient& api() { return *api_; }

 private:
  const std::string& profileName_;
  const std::string& apiURL_;
  SecretSink addSecret_;
  std::string path_;
  Profile profile_;
  std::shared_ptr<ApiClient> api_;
  platform::LockFile lock_;
};

}  // namespace quillbank::service
