#pragma once
// Private keys made with OpenSSL for the setup tests, as PEM text in the forms App Store Connect,
// Google and other tools write.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillbank::testing::keys {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline KeyPtr generate(const char* type, const char* param = nullptr) {
  EVP_PKEY* key = nullptr;
  if (std::string(type) == "EC") {
    key = EVP_EC_gen(param);
  } else if (std::string(type) == "RSA") {
    key = EVP_RSA_gen(2048);
  } else {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  if (!key) throw std::runtime_error("key generation failed");
  return KeyPtr(key, EVP_PKEY_free);
}

inline std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

// "-----BEGIN PRIVATE KEY-----": PKCS #8.
inline std::string pkcs8(const KeyPtr& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

// "-----BEGIN EC PRIVATE KEY-----" (SEC 1) or "RSA PRIVATE KEY" (PKCS #1).
inline std::string traditional(const KeyPtr& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

inline std::string p256() { return pkcs8(generate("EC", "P-256")); }
inline std::string p384() { return pkcs8(generate("EC", "P-384")); }
// RSA generation is slow, so one key serves every test of a program.
inline std::string rsa() {
  static const std::string kKey = pkcs8(generate("RSA"));
  return kKey;
}
inline std::string ed25519() { return pkcs8(generate("ED25519")); }
inline std::string sec1P256() { return traditional(generate("EC", "P-256")); }

// The lines between the BEGIN and END lines, joined: what would show if a key leaked.
inline std::string body(const std::string& pem) {
  std::string out;
  size_t start = pem.find('\n') + 1;
  size_t end = pem.find("-----END");
  for (size_t i = start; i < end; ++i) {
    if (pem[i] != '\n') out += pem[i];
  }
  return out;
}

// JSON string escaping of a PEM text (newlines as \n), as a service-account file holds it.
inline std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// A service-account key file with the given members (the private key as PEM text).
inline std::string serviceAccountFile(const std::string& privateKeyPEM,
                                      const std::string& clientEmail = "qb-app@my-project-123.iam.gserviceaccount.com",
                                      const std::string& tokenURI = "https://oauth2.googleapis.com/token",
                                      const std::string& type = "service_account") {
  return "{\n  \"type\": \"" + type + "\",\n  \"project_id\": \"my-project-123\",\n" +
         "  \"private_key_id\": \"0123456789abcdef\",\n  \"private_key\": \"" + jsonEscaped(privateKeyPEM) +
         "\",\n  \"client_email\": \"" + jsonEscaped(clientEmail) + "\",\n  \"client_id\": \"1234567890\",\n" +
         "  \"auth_uri\": \"https://accounts.google.com/o/oauth2/auth\",\n  \"token_uri\": \"" + tokenURI + "\"\n}\n";
}

}  // namespace quillbank::testing::keys
