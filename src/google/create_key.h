#pragma once
// A new JSON key for the app's service account.
#include <string>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// The key file as Google gave it, and the key's resource name.
struct CreatedKey {
  std::string json;
  std::string name;
};

// Creates a key of Google's default type (a JSON key file). `onSecret` receives the key material
// as soon as it has arrived.
CreatedKey createKey(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                     const std::string& email, const Settings& settings, const SecretHook& onSecret = nullptr);

}  // namespace quillbank::google
