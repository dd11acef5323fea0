#pragma once
// One typed call per QuillBank endpoint used by the commands. Each goes through ApiClient::request:
// refusals throw apiError (platform::Error of kind `status`), answers that do not fit their record
// throw "QuillBank returned an invalid response". IDs in paths are UUIDs or "apple"/"google".
#include <string>
#include <vector>

#include "catalogimport/records.h"
#include "platform/context.h"
#include "service/api_client.h"
#include "service/records.h"

namespace quillbank::service {

using platform::Context;

struct LoginAnswer {
  bool emailVerified = false;
  std::string session;  // value of the last JSESSIONID cookie set; empty when none was
};

// POST /auth/login {"email", "password"} (no session).
LoginAnswer login(const Context& ctx, ApiClient& api, const std::string& email, const std::string& password);
// POST /auth/logout with the client's session.
void logout(const Context& ctx, ApiClient& api);
// GET /auth/account: succeeds while the session is valid.
void checkAccount(const Context& ctx, ApiClient& api);

// GET /dashboard/projects -> "projects".
std::vector<Project> listProjects(const Context& ctx, ApiClient& api);
// POST /dashboard/projects {"name"}.
Project createProject(const Context& ctx, ApiClient& api, const std::string& name);
// POST /dashboard/projects/{project}/select: makes it the session's current project.
void selectCurrentProject(const Context& ctx, ApiClient& api, const std::string& projectID);

// GET /dashboard/apps -> "apps" of the session's current project.
std::vector<App> listApps(const Context& ctx, ApiClient& api);
// POST /dashboard/apps {"name", "apple_bundle_id"?, "google_package_name"?} (empty ones left out).
CreatedApp createApp(const Context& ctx, ApiClient& api, const std::string& name, const std::string& appleBundleID,
                     const std::string& googlePackageName);

// GET /dashboard/apps/{app}/store-connections -> "storeConnections".
std::vector<Connection> listStoreConnections(const Context& ctx, ApiClient& api, const std::string& appID);
// PUT /dashboard/apps/{app}/store-connections/apple {"issuer_id", "key_id", "private_key_pem"}.
Connection putAppleConnection(const Context& ctx, ApiClient& api, const std::string& appID, const std::string& issuerID,
                              const std::string& keyID, const std::string& privateKeyPEM);
// PUT /dashboard/apps/{app}/store-connections/google {"service_account_json": <the key file's JSON
// object, inserted as it is>}. `serviceAccountJSON` must be one JSON object (checked here).
Connection putGoogleConnection(const Context& ctx, ApiClient& api, const std::string& appID,
                               const std::string& serviceAccountJSON);

// The body of a catalog-import preview; apply sends it again with the plan's digest.
struct CatalogImportRequest {
  std::string format;            // "format"
  std::string content;           // "content": the whole catalog text
  bool activateCurrent = false;  // "activate_current"
};

// POST /dashboard/apps/{app}/catalog-import/preview.
catalogimport::Plan previewCatalogImport(const Context& ctx, ApiClient& api, const std::string& appID,
                                         const CatalogImportRequest& request);
// POST /dashboard/apps/{app}/catalog-import/apply with "expected_digest" added.
MigrationResult applyCatalogImport(const Context& ctx, ApiClient& api, const std::string& appID,
                                   const CatalogImportRequest& request, const std::string& expectedDigest);
// GET /dashboard/apps/{app}/catalog-imports -> "imports".
std::vector<MigrationResult> listCatalogImports(const Context& ctx, ApiClient& api, const std::string& appID);

// POST /dashboard/apps/{app}/store-products/{store} {"cursor"} (sent also when empty).
catalogimport::StorePage fetchStoreProducts(const Context& ctx, ApiClient& api, const std::string& appID,
                                            const std::string& store, const std::string& cursor);

}  // namespace quillbank::service
