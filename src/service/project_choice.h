#pragma once
// Choosing the project a command works on, and the app inside it, and remembering them as the
// profile's defaults.
#include <functional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "service/records.h"
#include "service/session.h"

namespace quillbank::service {

// Asks the person to pick one of `ids`, shown by `labels`, as a `kind` ("project" or "app"), and
// returns the chosen ID; one alone is taken without asking. Throws when nobody can be asked.
using Choose = std::function<std::string(const std::string& kind, const std::vector<std::string>& labels,
                                         const std::vector<std::string>& ids)>;

// Where a project- or app-scoped command works: the signed-in session, the --project value, and
// the person's choice when no ID names the record.
struct Scope {
  ProfileSession& session;
  const std::string& projectID;
  Choose choose;
};

// Signs in (`authenticated`), picks the project (--project, else the profile's default, else a
// choice), checks the owner-or-admin role when `needsAdmin`, makes it the session's current project
// and saves it as the default (clearing the default app when the project changed).
void selectProject(const platform::Context& ctx, const Scope& scope, bool needsAdmin);

// selectProject, then picks the app (`appID`, else the profile's default, else a choice among the
// apps that have an identity for `platform`: "apple", "google" or "" for any), checks that identity
// and saves the app as the default. Returns the app.
App resolveApp(const platform::Context& ctx, const Scope& scope, const std::string& appID, const std::string& platform,
               bool needsAdmin);

}  // namespace quillbank::service
