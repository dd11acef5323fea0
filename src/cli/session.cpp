/*
 * Settles which project and app a command works on and remembers the choice in the profile.
 * resolveApp runs selectProject first; both take an explicit id, else the saved one, else a
 * prompt, and look it up in the list just fetched from the service, so a refused id is never
 * saved. connections uses r.api without calling authenticated() itself, so its caller must have
 * done so.
 */
#include "cli/session.h"

#include "cli/api_client.h"
#include "cli/endpoints.h"
#include "platform/error.h"

namespace quillbank::cli {

using platform::fail;

void selectProject(Runner& r, const platform::Context& ctx, bool needsAdmin) {
  r.authenticated();
  auto projects = listProjects(ctx, *r.api);
  std::string id = r.projectID.empty() ? r.profile.project : r.projectID;
  if (id.empty()) {
    std::vector<std::string> labels, ids;
    for (const auto& project : projects) {
      labels.push_back(project.name);
      ids.push_back(project.id);
    }
    id = r.choose("project", labels, ids);
  }
  requireID(id, "project");
  const Project* found = nullptr;
  for (const auto& project : projects) {
    if (project.id == id) {
      found = &project;
      break;
    }
  }
  if (!found) fail("project not found in this account; use quillbank projects list");
  // The role is checked before the project is made current or saved, so a refusal changes neither.
  if (needsAdmin && found->role != "owner" && found->role != "admin") {
    fail("this operation requires a project owner or admin; no store resources were changed");
  }
  selectCurrentProject(ctx, *r.api, id);
  // A saved app belongs to the old project, so it is dropped on a change; selecting the same
  // project again keeps it.
  if (id != r.profile.project) r.profile.app.clear();
  r.profile.project = id;
  r.save();
}

App resolveApp(Runner& r, const platform::Context& ctx, const std::string& appID, const std::string& platform,
               bool needsAdmin) {
  // This already saves the project, so a failure further down still leaves the new project in the
  // profile.
  selectProject(r, ctx, needsAdmin);
  auto apps = listApps(ctx, *r.api);
  // Narrows only the prompt's list. An id that was given or saved skips this filter and meets the
  // checks below, which say what to add.
  auto hasIdentity = [&platform](const App& app) {
    if (platform == "apple") return !app.appleBundleID.empty();
    if (platform == "google") return !app.googlePackageName.empty();
    return true;
  };
  std::string id = appID.empty() ? r.profile.app : appID;
  if (id.empty()) {
    std::vector<std::string> labels, ids;
    for (const auto& app : apps) {
      if (!hasIdentity(app)) continue;
      labels.push_back(app.name);
      ids.push_back(app.id);
    }
    id = r.choose("app", labels, ids);
  }
  requireID(id, "app");
  const App* found = nullptr;
  for (const auto& app : apps) {
    if (app.id == id) {
      found = &app;
      break;
    }
  }
  if (!found) fail("app not found in the selected project; use quillbank apps list");
  if (platform == "apple" && found->appleBundleID.empty()) fail("add this app's Apple bundle ID in App settings first");
  if (platform == "google" && found->googlePackageName.empty()) {
    fail("add this app's Google package name in App settings first");
  }
  // found points into the local list, so the app is copied before the list goes away.
  App app = *found;
  r.profile.app = app.id;
  r.save();
  return app;
}

std::vector<Connection> connections(Runner& r, const platform::Context& ctx, const std::string& appID) {
  return listStoreConnections(ctx, *r.api, appID);
}

}  // namespace quillbank::cli
