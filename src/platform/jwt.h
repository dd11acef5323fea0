#pragma once
// Compact JSON Web Tokens (RFC 7519) signed with ES256 or RS256 (RFC 7518), as the App Store Server
// API's bearer tokens and Google's JWT bearer grant need them, and their verification, which the
// local stand-ins of those services use.
#include <memory>
#include <string_view>

#include "platform/json.h"
#include "platform/secret.h"

struct evp_pkey_st;

namespace quillbank::platform {

enum class JwtAlgorithm {
  es256,  // ECDSA on P-256 with SHA-256; the signature is r and s, 32 bytes each (RFC 7518 3.4)
  rs256,  // RSASSA-PKCS1-v1_5 with SHA-256
};

// "ES256" or "RS256": the header's `alg`.
std::string_view jwtAlgorithmName(JwtAlgorithm algorithm);

// This class holds a key of either algorithm, parsed once so that a token can be signed again
// without the PEM text being decoded again. OpenSSL clears the private half when the key is freed.
class JwtKey {
 public:
  // A PKCS #8 private key ("-----BEGIN PRIVATE KEY-----"): P-256 for ES256, RSA of at least 2048
  // bits for RS256. Throws platform::Error, whose message never holds any of the key.
  static JwtKey fromPrivatePEM(std::string_view pem);
  // A public key ("-----BEGIN PUBLIC KEY-----", SubjectPublicKeyInfo) or, for a stand-in that was
  // given the private key file, the public half of a PKCS #8 private key.
  static JwtKey fromPublicPEM(std::string_view pem);

  JwtAlgorithm algorithm() const { return algorithm_; }
  bool hasPrivateKey() const { return private_; }
  evp_pkey_st* get() const { return key_.get(); }

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  JwtKey(evp_pkey_st* key, JwtAlgorithm algorithm, bool hasPrivate);

  std::unique_ptr<evp_pkey_st, Free> key_;
  JwtAlgorithm algorithm_;
  bool private_;
};

// Signs `claims` under `header` (JSON objects, a null header standing for an empty one; encoded by platform/json.h's
// rules in their member order) with `key`'s algorithm. The header's `alg` is set to that algorithm's name when it is
// absent; a different `alg` throws platform::Error, as does a key without its private half. The token is a bearer
// credential, so it is returned as a Secret.
Secret signJWT(const JwtKey& key, const Json& header, const Json& claims);
// The same with the key given as PKCS #8 PEM text.
Secret signJWT(std::string_view privateKeyPEM, const Json& header, const Json& claims);

// Why a token did not verify.
enum class JwtFault {
  none,
  malformed,  // not three base64url segments, or a header or claims segment that is no JSON object
  algorithm,  // the header's `alg` is not the key's algorithm
  signature,  // a signature of the wrong length or one that does not match
};

// This record is the outcome of a verification: the decoded header and claims when it succeeded.
struct VerifiedJwt {
  JwtFault fault = JwtFault::none;
  Json header;
  Json claims;
};

// Checks `token`'s signature with `key` (no claim, such as `exp`, is judged: that is the caller's
// part). It never throws for a bad token.
VerifiedJwt verifyJWT(const JwtKey& key, std::string_view token);

}  // namespace quillbank::platform
