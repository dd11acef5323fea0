/*
 * Runs one setup from the chosen app to a saved connection. runSetup looks up the app and its
 * store connections, and ends early with a document when a managed connection can stay or a dry
 * run was asked for. Otherwise it shows the plan and hands over to saveApple or saveGoogle, which
 * import or create a credential and upload it. Each credential goes through addSecret before its
 * upload, and a failed upload of a freshly created key is reported with that key's name.
 */
#include "cli/setup/setup_flow.h"

#include "cli/setup/apple_credentials.h"
#include "cli/setup/credential_file.h"
#include "cli/setup/google_credentials.h"
#include "cli/setup/google_key_file.h"
#include "cli/setup/setup_plan.h"
#include "service/endpoints.h"

namespace quillbank::cli {

using service::App;
using service::Connection;
using service::listStoreConnections;
using service::ProfileSession;
using service::putAppleConnection;
using service::putGoogleConnection;
using service::resolveApp;
namespace {

void showPlan(const SetupOptions& options, const App& app, const std::vector<std::string>& steps, Console& console,
              ProfileSession& session) {
  console.note("\n%s · %s\nQuillBank project: %s\nServer: %s", app.name, options.platform, session.profile().project,
               session.profile().api);
  for (size_t i = 0; i < steps.size(); ++i) console.note("  %d. %s", static_cast<int>(i + 1), steps[i]);
}

Connection saveApple(const platform::Context& ctx, const SetupOptions& options, const App& app, Console& console,
                     ProfileSession& session, const AppleFactory& apple, const Console::SecretSink& addSecret) {
  bool created = !importsCredential(options);
  AppleKey key = created ? createApple(ctx, options, app, console, apple, addSecret) : importApple(options, console);
  // Registered before anything else can fail, so no later message can carry the key.
  addSecret(key.privateKey);
  // Only an imported key waits for consent here. A created one already exists in the store, and a
  // refusal at this point would leave it there unsaved.
  if (!created) console.confirm("Save this Apple credential to " + app.name + "?");
  try {
    return putAppleConnection(ctx, session.api(), app.id, key.issuerID, key.id, key.privateKey);
  } catch (const platform::Error& e) {
    // A created key now lives in the store, so the error has to name it; an imported one came from
    // the user's own file, and the plain error is enough.
    if (created) throw createdKeyNotSaved(e, key.id, app.id);
    throw;
  }
}

Connection saveGoogle(const platform::Context& ctx, const SetupOptions& options, const App& app, Console& console,
                      ProfileSession& session, const GoogleFactory& google, const Console::SecretSink& addSecret) {
  if (importsCredential(options)) {
    std::string json = readCredentialFile(options.serviceAccount, kGoogleFileLimit);
    addSecret(json);
    // Throws before the question below, so nobody is asked to save a file that fails the check.
    validateGoogleFile(json);
    console.confirm("Save this Google credential to " + app.name + "?");
    return putGoogleConnection(ctx, session.api(), app.id, json);
  }
  google::CreatedKey key = createGoogle(ctx, options, app, console, google, addSecret);
  addSecret(key.json);
  try {
    return putGoogleConnection(ctx, session.api(), app.id, key.json);
  } catch (const platform::Error& e) {
    throw createdKeyNotSaved(e, key.name, app.id);
  }
}

}  // namespace

void runSetup(const platform::Context& ctx, const SetupOptions& options, Console& console, const service::Scope& scope,
              const StoreClients& stores, const Console::SecretSink& addSecret) {
  App app = resolveApp(ctx, scope, options.appID, options.platform, true);
  std::vector<Connection> existing = listStoreConnections(ctx, scope.session.api(), app.id);
  if (const Connection* managed = unchangedConnection(existing, options)) {
    console.render(unchangedDocument(app.id, *managed));
    return;
  }

  std::vector<std::string> steps = setupSteps(options);
  // The managed check comes first, so a dry run on an app with a managed connection and no
  // --rotate answers unchanged rather than with a plan. Neither store factory has been called yet.
  if (options.dryRun) {
    console.render(planDocument(app, options, steps));
    return;
  }
  showPlan(options, app, steps, console, scope.session);

  Connection saved = options.platform == "apple"
                         ? saveApple(ctx, options, app, console, scope.session, stores.apple, addSecret)
                         : saveGoogle(ctx, options, app, console, scope.session, stores.google, addSecret);
  console.render(savedDocument(app.id, saved));
}

}  // namespace quillbank::cli
