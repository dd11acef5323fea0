#pragma once
// Play Console access for the app's service account to exactly one package.
#include <string>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"
#include "platform/error.h"

namespace quillbank::google {

// What the Play step changed.
struct PlayResult {
  bool userCreated = false;
  bool grantCreated = false;
  bool grantUpdated = false;
};

// This class is a Play step that did its work but could not remove the temporary account-level
// permission afterwards; it carries what was done.
class PlayError : public platform::Error {
 public:
  PlayError(const std::string& message, PlayResult result) : platform::Error(message), result_(result) {}
  const PlayResult& result() const { return result_; }

 private:
  PlayResult result_;
};

// Adds the account to the developer account (with a temporary permission, removed again) and
// grants the three app-level permissions for the package, or widens an existing grant.
PlayResult addServiceAccountToPlay(const platform::Context& ctx, TokenSource& tokens, const std::string& developerID,
                                   const std::string& email, const std::string& packageName,
                                   const std::string& quotaProject, const Settings& settings);

}  // namespace quillbank::google
