/*
 * Asks IAM for a new service account key and returns the decoded key file with its resource name.
 * The key text moves from the parsed answer into a Secret, then through the base64 decoder into
 * the result.
 */
#include "google/create_key.h"

#include "google/policy_errors.h"
#include "google/rest_client.h"
#include "google/service_account.h"
#include "platform/crypto.h"
#include "platform/secret.h"

namespace quillbank::google {

CreatedKey createKey(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                     const std::string& email, const Settings& settings, const SecretHook& onSecret) {
  RestClient iam(tokens, projectID);
  platform::Json key;
  try {
    key = iam.call(ctx, "POST", serviceAccountURL(settings, projectID, email) + "/keys", platform::Json::object());
  } catch (const platform::Error& e) {
    failWithPolicy("create service account key", e);
  }
  CreatedKey created;
  platform::Secret data;
  try {
    platform::readString(key, "privateKeyData", data.mutableText());
    platform::readString(key, "name", created.name);
  } catch (const platform::Error& e) {
    // The parsed answer holds the private key too, so it is wiped on this path as well as on the
    // normal one.
    platform::wipeStrings(key);
    throw platform::wrap("create service account key", e);
  }
  platform::wipeStrings(key);
  // The hook receives the encoded form before decoding and the decoded form afterwards, so it has
  // the first even when decoding throws.
  if (onSecret) onSecret(data.text());
  // Google writes bytes in standard base64 and reads the URL-safe form too, padded or not.
  try {
    created.json = platform::base64DecodeAnyForm(data.view());
  } catch (const platform::Error& e) {
    throw platform::wrap("decode key material", e);
  }
  if (onSecret) onSecret(created.json);
  return created;
}

}  // namespace quillbank::google
