/*
 * Hashes a shared prefix once into one OpenSSL context, then answers each digest from a copy in a
 * scratch context, so calls on one object must not run concurrently.
 */
#include "platform/sha1_prefix.h"

#include <openssl/evp.h>

#include "platform/error.h"

namespace quillbank::platform {
namespace {
[[noreturn]] void sha1Failed() { throw Error("could not compute a SHA-1 digest"); }
}  // namespace

Sha1Prefix::Sha1Prefix(std::string_view prefix) : prefix_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {
  if (!prefix_ || !work_ || EVP_DigestInit_ex(prefix_, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(prefix_, prefix.data(), prefix.size()) != 1) {
    // No destructor runs when the constructor throws, so both contexts are freed here;
    // EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(prefix_);
    EVP_MD_CTX_free(work_);
    sha1Failed();
  }
}

Sha1Prefix::~Sha1Prefix() {
  EVP_MD_CTX_free(prefix_);
  EVP_MD_CTX_free(work_);
}

Sha1Digest Sha1Prefix::digest(std::string_view tail) {
  Sha1Digest out{};
  unsigned int length = 0;
  if (EVP_MD_CTX_copy_ex(work_, prefix_) != 1 || EVP_DigestUpdate(work_, tail.data(), tail.size()) != 1 ||
      EVP_DigestFinal_ex(work_, out.data(), &length) != 1 || length != out.size()) {
    sha1Failed();
  }
  return out;
}

}  // namespace quillbank::platform
