// Apps of the session's current project, with their one-time SDK keys.
#include <httplib.h>

#include "catalogimport/text_rules.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

// Lists and creates the apps of the project selected in the caller's session. Both handlers
// resolve the caller first, then the role in the current project, and use that project's id in
// their SQL, so the request itself never names a project. Creating an app also generates its two
// keys, which are returned together in the creation answer.
constexpr const char* kPublishablePrefix = "qbk_pk_";

Json appRecord(const std::string& id, const std::string& name, const std::string& bundleID,
               const std::string& packageName) {
  return Json{{"id", id}, {"name", name}, {"appleBundleId", bundleID}, {"googlePackageName", packageName}};
}

void listApps(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  // The role is not used because listing needs no particular one, unlike createApp, which passes
  // it to canWrite.
  currentRole(sandbox, caller);
  // The column order must match the indexes read in the lambda below. Neither key column is
  // selected, so a listing cannot return them.
  auto rows = sandbox.db.query(
      "SELECT id, name, apple_bundle_id, google_package_name FROM apps WHERE project_id = ? ORDER BY seq",
      caller.currentProject);
  replyList(response, "apps", rows,
            [](const Statement& row) { return appRecord(row.text(0), row.text(1), row.text(2), row.text(3)); });
}

void createApp(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  if (!canWrite(currentRole(sandbox, caller))) refuse(403, "creating an app needs a project owner or admin");
  Json body = jsonBody(request);
  std::string name = stringMember(body, "name");
  std::string bundleID = stringMember(body, "apple_bundle_id");
  std::string packageName = stringMember(body, "google_package_name");
  auto valid = [](const std::string& text) { return catalogimport::validText(text, catalogimport::kMaxTextBytes); };
  if (!valid(name)) refuse(400, "an app needs a name: plain text up to 512 bytes without surrounding spaces");
  if (bundleID.empty() && packageName.empty()) refuse(400, "an app needs an Apple bundle ID or a Google package name");
  // Each store identity is optional by itself, so only a non-empty one is validated. An app with
  // just a bundle ID passes and is stored with an empty package name.
  if ((!bundleID.empty() && !valid(bundleID)) || (!packageName.empty() && !valid(packageName))) {
    refuse(400, "store identities must be plain text up to 512 bytes without surrounding spaces");
  }

  // The secret is shown once, in this answer; only its digest is kept.
  std::string id = newUUID();
  std::string secret = kAppSecretPrefix + randomToken(32);
  // Unlike the secret, this key is stored as it is.
  std::string publishable = kPublishablePrefix + randomToken(24);
  sandbox.db
      .query(
          "INSERT INTO apps (id, project_id, name, apple_bundle_id, google_package_name, secret_digest, "
          "publishable_key, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          id, caller.currentProject, name, bundleID, packageName, platform::sha256Hex(secret), publishable, nowText())
      .run();
  // The answer is sent after the insert has run, so a client does not receive keys for an app that
  // was not stored.
  reply(
      response, 201,
      Json{
          {"app", appRecord(id, name, bundleID, packageName)}, {"secretKey", secret}, {"publishableKey", publishable}});
}

}  // namespace

void installAppRoutes(Router& router) {
  router.get("/dashboard/apps", listApps);
  router.post("/dashboard/apps", createApp);
}

}  // namespace quillbank::sandbox
