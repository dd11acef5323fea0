#pragma once
// Private keys made fresh with OpenSSL for tests, as PEM text in the forms App Store Connect,
// Google and other tools write, and the key files that carry them.
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace quillbank::testing {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;

namespace keys {

// A new key: `type` "EC" with a curve name such as "P-256" in `param`, "RSA" (2048 bits), or
// another OpenSSL key type such as "ED25519". Throws std::runtime_error on failure.
KeyPointer generate(const char* type, const char* param = nullptr);

// "-----BEGIN PRIVATE KEY-----": PKCS #8.
std::string pkcs8(const KeyPointer& key);
// "-----BEGIN EC PRIVATE KEY-----" (SEC 1) or "RSA PRIVATE KEY" (PKCS #1).
std::string traditional(const KeyPointer& key);

// New keys in PKCS #8 unless said otherwise.
std::string p256();
std::string p384();
std::string rsa();  // RSA generation is slow, so one key serves every test of a program
std::string ed25519();
std::string sec1P256();

// The lines between the BEGIN and END lines, joined: what would show if a key leaked.
std::string body(const std::string& pem);

// JSON string escaping of a PEM text (newlines as \n), as a service-account file holds it.
std::string jsonEscaped(const std::string& text);

// A service-account key file with the given members (the private key as PEM text).
std::string serviceAccountFile(const std::string& privateKeyPEM,
                               const std::string& clientEmail = "qb-app@my-project-123.iam.gserviceaccount.com",
                               const std::string& tokenURI = "https://oauth2.googleapis.com/token",
                               const std::string& type = "service_account");

}  // namespace keys
}  // namespace quillbank::testing
