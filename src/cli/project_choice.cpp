#include "cli/project_choice.h"

#include <functional>

#include "cli/api_client.h"
#include "cli/endpoints.h"
#include "platform/error.h"

namespace quillbank::cli {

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
const Record& chooseRecord(Runner& r, const std::vector<Record>& records, std::string id,
                           const ChoiceRules<Record>& rules) {
  if (id.empty()) {
    std::vector<std::string> labels, ids;
    for (const auto& record : records) {
      if (rules.offered && !rules.offered(record)) continue;
      labels.push_back(record.name);
      ids.push_back(record.id);
    }
    id = r.choose(rules.kind, labels, ids);
  }
  requireID(id, rules.kind);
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

void selectProject(Runner& r, const platform::Context& ctx, bool needsAdmin) {
  r.authenticated();
  auto projects = listProjects(ctx, *r.api);
  const Project& project =
      chooseRecord<Project>(r, projects, r.projectID.empty() ? r.profile.project : r.projectID,
                            {"project", "project not found in this account; use quillbank projects list"});
  if (needsAdmin && project.role != "owner" && project.role != "admin") {
    fail("this operation requires a project owner or admin; no store resources were changed");
  }
  selectCurrentProject(ctx, *r.api, project.id);
  if (project.id != r.profile.project) r.profile.app.clear();
  r.profile.project = project.id;
  r.save();
}

App resolveApp(Runner& r, const platform::Context& ctx, const std::string& appID, const std::string& platform,
               bool needsAdmin) {
  selectProject(r, ctx, needsAdmin);
  auto apps = listApps(ctx, *r.api);
  App app = chooseRecord<App>(r, apps, appID.empty() ? r.profile.app : appID,
                              {"app", "app not found in the selected project; use quillbank apps list",
                               [&platform](const App& candidate) { return hasIdentity(candidate, platform); }});
  if (platform == "apple" && app.appleBundleID.empty()) fail("add this app's Apple bundle ID in App settings first");
  if (platform == "google" && app.googlePackageName.empty()) {
    fail("add this app's Google package name in App settings first");
  }
  r.profile.app = app.id;
  r.save();
  return app;
}

}  // namespace quillbank::cli
