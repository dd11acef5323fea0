/*
 * Derives a fixed account address from the project and app ID and makes sure that account exists.
 * Because the same inputs give the same address, a repeated run finds the earlier account and
 * reports created as false.
 */
#include "google/service_account.h"

#include "google/policy_errors.h"
#include "google/rest_client.h"
#include "platform/crypto.h"
#include "platform/url.h"

namespace quillbank::google {

std::string serviceAccountEmail(const std::string& projectID, const std::string& appID, const Settings& settings) {
  // The prefix has 10 characters and the hash part 16, so the ID has 26 and stays within Google's
  // limit of 30. Changing either part would make existing accounts impossible to find.
  std::string id = "quillbank-" + platform::sha256Hex(appID).substr(0, 16);
  return id + "@" + projectID + "." + settings.accountDomain;
}

std::string serviceAccountURL(const Settings& settings, const std::string& projectID, const std::string& email) {
  return settings.iamURL + "/v1/projects/" + platform::pathEscape(projectID) + "/serviceAccounts/" +
         platform::pathEscape(email);
}

AccountResult ensureServiceAccount(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                                   const std::string& appID, const Settings& settings) {
  RestClient iam(tokens, projectID);
  std::string email = serviceAccountEmail(projectID, appID, settings);
  try {
    iam.call(ctx, "GET", serviceAccountURL(settings, projectID, email));
    return {false, email};
  } catch (const platform::Error& e) {
    // Only a 404 that is not a cancellation goes on to creation; failWithPolicy throws for the
    // rest.
    if (e.status() != 404 || e.is(platform::ErrorKind::canceled)) failWithPolicy("look up service account", e);
  }
  // The ID is cut from the address, so the account created is the one just looked up.
  platform::Json body{{"accountId", email.substr(0, email.find('@'))},
                      {"serviceAccount", {{"displayName", "QuillBank"}}}};
  try {
    iam.call(ctx, "POST", settings.iamURL + "/v1/projects/" + platform::pathEscape(projectID) + "/serviceAccounts",
             body);
  } catch (const platform::Error& e) {
    failWithPolicy("create service account", e);
  }
  return {true, email};
}

}  // namespace quillbank::google
