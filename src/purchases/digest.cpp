#include "purchases/digest.h"

#include <openssl/evp.h>

#include "platform/error.h"

namespace quillbank::purchases {

namespace {

// The algorithm is fetched once; an implicit fetch per call costs more than hashing a short text.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md) throw platform::Error("SHA-256 is not available");
  return md;
}

[[noreturn]] void digestFailed() { throw platform::Error("could not compute a SHA-256 digest"); }

}  // namespace

std::string hexDigest(const Digest& digest) {
  static const char hex[] = "0123456789abcdef";
  std::string text(2 * digest.size(), '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 0x0F];
  }
  return text;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    digestFailed();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) digestFailed();
}

Digest Sha256::finishBytes() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(context_, sha256(), nullptr) != 1) {
    digestFailed();
  }
  return digest;
}

std::string Sha256::finish() { return hexDigest(finishBytes()); }

Digest digestBytes(std::string_view bytes) {
  // One hasher per thread, reused: the preflight hashes tens of thousands of short texts.
  thread_local Sha256 hasher;
  hasher.update(bytes);
  return hasher.finishBytes();
}

std::string hashBytes(std::string_view bytes) { return hexDigest(digestBytes(bytes)); }

}  // namespace quillbank::purchases
