#pragma once
// Recognition of PKCS #8 private keys (RFC 5208) through OpenSSL.
#include <string_view>

namespace quillbank::platform {

enum class PrivateKeyKind {
  unparsable,  // not a complete PKCS #8 structure holding a key OpenSSL understands
  p256,        // an elliptic-curve key on NIST P-256 (prime256v1)
  other,       // any other key (RSA, another curve, Ed25519, ...)
};

// Parses DER bytes as one PKCS #8 private key; trailing bytes make it unparsable.
PrivateKeyKind classifyPkcs8(std::string_view der);

}  // namespace quillbank::platform
