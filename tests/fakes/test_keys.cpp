#include "fakes/test_keys.h"

#include <openssl/pem.h>

#include <stdexcept>

namespace quillbank::testing::keys {

KeyPointer generate(const char* type, const char* param) {
  EVP_PKEY* key = nullptr;
  if (std::string(type) == "EC") {
    key = EVP_EC_gen(param);
  } else if (std::string(type) == "RSA") {
    key = EVP_RSA_gen(2048);
  } else {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  if (!key) throw std::runtime_error(std::string("generating a test key of type ") + type + " failed");
  return KeyPointer(key);
}

namespace {
using BioPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}
}  // namespace

std::string pkcs8(const KeyPointer& key) {
  BioPointer bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string traditional(const KeyPointer& key) {
  BioPointer bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string p256() { return pkcs8(generate("EC", "P-256")); }
std::string p384() { return pkcs8(generate("EC", "P-384")); }

std::string rsa() {
  static const std::string kKey = pkcs8(generate("RSA"));
  return kKey;
}

std::string ed25519() { return pkcs8(generate("ED25519")); }
std::string sec1P256() { return traditional(generate("EC", "P-256")); }

std::string body(const std::string& pem) {
  std::string out;
  size_t start = pem.find('\n') + 1;
  size_t end = pem.find("-----END");
  for (size_t i = start; i < end; ++i) {
    if (pem[i] != '\n') out += pem[i];
  }
  return out;
}

std::string jsonEscaped(const std::string& text) {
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

std::string serviceAccountFile(const std::string& privateKeyPEM, const std::string& clientEmail,
                               const std::string& tokenURI, const std::string& type) {
  return "{\n  \"type\": \"" + type + "\",\n  \"project_id\": \"my-project-123\",\n" +
         "  \"private_key_id\": \"0123456789abcdef\",\n  \"private_key\": \"" + jsonEscaped(privateKeyPEM) +
         "\",\n  \"client_email\": \"" + jsonEscaped(clientEmail) + "\",\n  \"client_id\": \"1234567890\",\n" +
         "  \"auth_uri\": \"https://accounts.google.com/o/oauth2/auth\",\n  \"token_uri\": \"" + tokenURI + "\"\n}\n";
}

}  // namespace quillbank::testing::keys
