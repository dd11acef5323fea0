/*
 * Holds the decisions and texts of a setup run, with no input or output of its own.
 * importsCredential picks the path that setupSteps describes, unchangedConnection decides whether
 * there is work to do, and the document builders shape what the caller renders. The step texts do
 * not drive anything, so they must be changed together with the flow that performs them.
 */
#include "cli/setup/setup_plan.h"

#include <fmt/printf.h>

namespace quillbank::cli {

using service::App;

using service::Connection;

bool importsCredential(const SetupOptions& options) {
  // Only the file option decides: an Apple run with a key ID and issuer ID but no key file still
  // takes the create path.
  return options.platform == "apple" ? !options.keyFile.empty() : !options.serviceAccount.empty();
}

const Connection* unchangedConnection(const std::vector<Connection>& connections, const SetupOptions& options) {
  if (options.rotate) return nullptr;
  for (const Connection& connection : connections) {
    // The result points into the caller's vector and is valid only while that stays unchanged. A
    // connection from another source does not count, so setup goes on.
    if (connection.platform == options.platform && connection.source == "managed") return &connection;
  }
  return nullptr;
}

std::vector<std::string> setupSteps(const SetupOptions& options) {
  if (importsCredential(options)) {
    return {"Validate the local credential file", "Save encrypted credential to QuillBank"};
  }
  if (options.platform == "apple") {
    return {"Sign in to the store on this computer", "Create the app's store credential",
            "Save encrypted credential to QuillBank"};
  }
  return {"Sign in to Google with a Desktop OAuth client",
          "Enable IAM and Android Publisher APIs in the selected Cloud project",
          "Create or reuse this app's service account", "Grant Play access only to this package",
          "Create a service-account key and save it to QuillBank"};
}

platform::Json unchangedDocument(const std::string& appID, const Connection& connection) {
  platform::Json document = platform::Json::object();
  document["app"] = appID;
  document["connection"] = connection;
  document["next"] = "Use --rotate only when you want to replace this credential.";
  document["status"] = "unchanged";
  return document;
}

platform::Json planDocument(const App& app, const SetupOptions& options, const std::vector<std::string>& steps) {
  platform::Json document = platform::Json::object();
  document["app"] = app;
  // This holds because the caller renders the plan before it uses a store client.
  document["note"] = "Notifications are a separate store setup step. No store requests were made.";
  document["platform"] = options.platform;
  document["rotate"] = options.rotate;
  document["status"] = "plan";
  document["steps"] = steps;
  return document;
}

platform::Json savedDocument(const std::string& appID, const Connection& connection) {
  platform::Json document = platform::Json::object();
  document["app"] = appID;
  document["connection"] = connection;
  document["next"] =
      "Return to Integrations in the dashboard to check notifications and test a purchase. Store permissions "
      "have not been verified by a live purchase.";
  document["status"] = "credential_saved";
  return document;
}

// Returns the error for the caller to throw. With the cause "timeout" and key K1 the text starts
// "timeout; store key K1 was created".
platform::Error createdKeyNotSaved(const platform::Error& cause, const std::string& keyName, const std::string& appID) {
  return platform::Error(
      fmt::sprintf("%s; store key %s was created. Check `quillbank stores status %s` before retrying. If it was "
                   "not saved, revoke only this new key in the store console; old keys were kept",
                   cause.what(), keyName, appID),
      cause.kind(), cause.status());
}

}  // namespace quillbank::cli
