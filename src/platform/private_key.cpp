/*
 * Sorts key bytes into three kinds by letting OpenSSL decode them in stages: the PKCS #8 wrapper,
 * the key inside, then its type and curve. A failure in the first two stages means unparsable;
 * after them, whatever is not found to be P-256 is other. classifyPkcs8 wraps the stages so that
 * each way out passes the same clearing of the error queue.
 */
#include "platform/private_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>

namespace quillbank::platform {
namespace {

struct InfoFree {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

PrivateKeyKind classify(std::string_view der) {
  // The decoder takes its length as a long, so a larger size is refused before the cast.
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return PrivateKeyKind::unparsable;
  auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = start;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoFree> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  // The decoder moves cursor past what it read; stopping short of the end means trailing bytes.
  if (!info || cursor != start + der.size()) return PrivateKeyKind::unparsable;
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKCS82PKEY(info.get()));
  if (!key) return PrivateKeyKind::unparsable;
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return PrivateKeyKind::other;
  char group[80] = {0};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1) return PrivateKeyKind::other;
  return std::strcmp(group, SN_X9_62_prime256v1) == 0 ? PrivateKeyKind::p256 : PrivateKeyKind::other;
}

}  // namespace

// Empties the thread's whole OpenSSL queue, so a caller must read earlier errors of its own first.
PrivateKeyKind classifyPkcs8(std::string_view der) {
  PrivateKeyKind kind = classify(der);
  ERR_clear_error();  // leave no parse failures behind in this thread's queue
  return kind;
}

}  // namespace quillbank::platform
