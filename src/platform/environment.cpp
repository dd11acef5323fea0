/*
 * Reads process variables, with an unset one coming back empty, and hands a secret over in a
 * Secret.
 */
#include "platform/environment.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace quillbank::platform {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Secret takeSecretFromEnvironment(const char* name) {
  char* value = std::getenv(name);
  if (!value) return Secret();
  Secret secret{std::string(value)};
  // value points into the environment block itself, so the copy must come first.
  OPENSSL_cleanse(value, std::strlen(value));
  ::unsetenv(name);
  return secret;
}

}  // namespace quillbank::platform
