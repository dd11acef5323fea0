#include "cli/setup/setup_flow.h"

#include "cli/runner.h"
#include "cli/setup/apple_credentials.h"
#include "cli/setup/credential_file.h"
#include "cli/setup/google_credentials.h"
#include "cli/setup/google_key_file.h"
#include "cli/setup/setup_plan.h"
#include "service/endpoints.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::App;
using service::Connection;
using service::listStoreConnections;
using service::putAppleConnection;
using service::putGoogleConnection;
using service::resolveApp;
namespace {

void showPlan(Runner& r, const App& app, const SetupOptions& options, const std::vector<std::string>& steps) {
  r.console.note("\n%s · %s\nQuillBank project: %s\nServer: %s", app.name, options.platform,
                 r.session.profile().project, r.session.profile().api);
  for (size_t i = 0; i < steps.size(); ++i) r.console.note("  %d. %s", static_cast<int>(i + 1), steps[i]);
}

Connection saveApple(Runner& r, const App& app, const SetupOptions& options) {
  bool created = !importsCredential(options);
  AppleKey key =
      created ? createApple(r, r.ctx, options, app.id, app.name, app.appleBundleID) : importApple(r, options);
  // Registered before anything else can fail, so no later message can carry the key.
  r.addSecret(key.privateKey);
  if (!created) r.console.confirm("Save this Apple credential to " + app.name + "?");
  try {
    return putAppleConnection(r.ctx, r.session.api(), app.id, key.issuerID, key.id, key.privateKey);
  } catch (const platform::Error& e) {
    if (created) throw createdKeyNotSaved(e, key.id, app.id);
    throw;
  }
}

Connection saveGoogle(Runner& r, const App& app, const SetupOptions& options) {
  if (importsCredential(options)) {
    std::string json = readCredentialFile(options.serviceAccount, kGoogleFileLimit);
    r.addSecret(json);
    validateGoogleFile(json);
    r.console.confirm("Save this Google credential to " + app.name + "?");
    return putGoogleConnection(r.ctx, r.session.api(), app.id, json);
  }
  google::CreatedKey key = createGoogle(r, r.ctx, options, app.id, app.googlePackageName);
  r.addSecret(key.json);
  try {
    return putGoogleConnection(r.ctx, r.session.api(), app.id, key.json);
  } catch (const platform::Error& e) {
    throw createdKeyNotSaved(e, key.name, app.id);
  }
}

}  // namespace

void runSetup(Runner& r, const std::string& appID, const SetupOptions& options) {
  App app = resolveApp(r.ctx, r.scope(), appID, options.platform, true);
  std::vector<Connection> existing = listStoreConnections(r.ctx, r.session.api(), app.id);
  if (const Connection* managed = unchangedConnection(existing, options)) {
    r.console.render(unchangedDocument(app.id, *managed));
    return;
  }

  std::vector<std::string> steps = setupSteps(options);
  if (options.dryRun) {
    r.console.render(planDocument(app, options, steps));
    return;
  }
  showPlan(r, app, options, steps);

  Connection saved = options.platform == "apple" ? saveApple(r, app, options) : saveGoogle(r, app, options);
  r.console.render(savedDocument(app.id, saved));
}

}  // namespace quillbank::cli
