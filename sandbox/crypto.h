#pragma once
// The sandbox's cryptography: password hashes, random tokens and IDs, and the sealing of store
// credentials with a key kept in a private file beside the database.
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/secret.h"

namespace quillbank::sandbox {

// Random bytes as unpadded base64url: safe in cookies, headers and JSON.
std::string randomToken(size_t bytes);
// A random (version 4) UUID in lower case.
std::string newUUID();

// PBKDF2-HMAC-SHA256 with a random salt, written as "pbkdf2-sha256$iterations$salt$hash" (base64url
// parts), so the cost can grow without invalidating stored hashes.
std::string hashPassword(std::string_view password);
// Checks a password against a stored hash in constant time. A malformed hash never matches.
bool verifyPassword(std::string_view password, std::string_view stored);
// Spends the time of one verification, so that an unknown e-mail answers as slowly as a known one.
void burnPasswordCheck(std::string_view password);

// This class seals and opens store credentials with AES-256-GCM. Its key lives in a private file
// (0600, owned by this user) created exclusively beside the database; the row a credential belongs
// to is bound in as associated data, so a sealed value cannot be moved to another app.
class Sealer {
 public:
  // Reads the key file, or creates it when `mayCreate` is set and it does not exist yet.
  static Sealer open(const std::string& keyPath, bool mayCreate);
  Sealer(Sealer&& other) noexcept = default;
  Sealer& operator=(Sealer&&) = delete;

  std::string seal(std::string_view plaintext, std::string_view context) const;
  // Throws platform::Error when the value was not sealed with this key and context.
  std::string unseal(std::string_view sealed, std::string_view context) const;
  // HMAC-SHA256 of `message` under this key: values that stay the same across restarts of one
  // database and that nobody without the key file can compute, such as the stand-ins' purchase tokens.
  std::string mac(std::string_view message) const;

 private:
  explicit Sealer(std::string key) : key_(std::move(key)) {}
  platform::Secret key_;
};

}  // namespace quillbank::sandbox
