#include "service/project_choice.h"

#include <functional>

#include "platform/error.h"
#include "platform/uuid.h"
#include "service/endpoints.h"

namespace quillbank::service {

using platform::fail;

namespace {

// What tells the project step from the app step.
template <typename Record>
struct ChoiceRules {
  const char* kind;                                      // "project" or "app": the prompt's and the ID check's word
  const char* notFound;                                  // the error for an ID that names none of the records
  std::function<bool(const Record&)> offered = nullptr;  // which records a choice lists; null: all
};

// The record named by `id`, else, when `id` is empty, by the person's choice among the offered
// records (one alone is taken without asking). The ID must be a UUID naming one of `records`.
template <typename Record>
const Record& chooseRecord(const Choose& choose, const std::vector<Record>& records, std::string id,
                           const ChoiceRules<Record>& rules) {
  if (id.empty()) {
    std::vector<std::string> labels, ids;
    for (const auto& record : records) {
      if (rules.offered && !rules.offered(record)) continue;
      labels.push_back(record.name);
      ids.push_back(record.id);
    }
    id = choose(rules.kind, labels, ids);
  }
  platform::requireID(id, rules.kind);
  for (const auto& record : records) {
    if (record.id == id) return record;
  }
  fail(rules.notFound);
}

// Whether the app has the store identity `platform` needs ("" needs none).
bool hasIdentity(const App& app, const std::string& platform) {
  if (platform == "apple") return !app.appleBundleID.empty();
  if (platform == "google") return !app.googlePackageName.empty();
  return true;
}

}  // namespace

void selectProject(const platform::Context& ctx, const Scope& scope, bool needsAdmin) {
  ProfileSession& session = scope.session;
  session.authenticated();
  Profile& profile = session.profile();
  auto projects = listProjects(ctx, session.api());
  const Project& project =
      chooseRecord<Project>(scope.choose, projects, scope.projectID.empty() ? profile.project : scope.projectID,
                            {"project", "project not found in this account; use quillbank projects list"});
  if (needsAdmin && project.role != "owner" && project.role != "admin") {
    fail("this operation requires a project owner or admin; no store resources were changed");
  }
  selectCurrentProject(ctx, session.api(), project.id);
  if (project.id != profile.project) profile.app.clear();
  profile.project = project.id;
  session.save();
}

App resolveApp(const platform::Context& ctx, const Scope& scope, const std::string& appID, const std::string& platform,
               bool needsAdmin) {
  selectProject(ctx, scope, needsAdmin);
  ProfileSession& session = scope.session;
  auto apps = listApps(ctx, session.api());
  App app = chooseRecord<App>(scope.choose, apps, appID.empty() ? session.profile().app : appID,
                              {"app", "app not found in the selected project; use quillbank apps list",
                               [&platform](const App& candidate) { return hasIdentity(candidate, platform); }});
  if (platform == "apple" && app.appleBundleID.empty()) fail("add this app's Apple bundle ID in App settings first");
  if (platform == "google" && app.googlePackageName.empty()) {
    fail("add this app's Google package name in App settings first");
  }
  session.profile().app = app.id;
  session.save();
  return app;
}

}  // namespace quillbank::service
