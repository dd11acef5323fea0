#include "platform/jwt.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/pem.h"
#include "platform/pem_labels.h"

namespace quillbank::platform {
namespace {

constexpr std::string_view kPublicKeyLabel = "PUBLIC KEY";
// The JOSE form of a P-256 signature: r and s, each left-padded to the curve's 32 bytes.
constexpr size_t kCoordinateBytes = 32;
constexpr int kMinRSABits = 2048;

struct InfoFree {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};

// Fails with `message` and leaves none of OpenSSL's reasons in this thread's queue.
[[noreturn]] void refuse(const char* message) {
  ERR_clear_error();
  throw Error(message);
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The algorithm a key serves, or nothing for a key of another type or curve, or a short RSA key.
std::optional<JwtAlgorithm> algorithmOf(EVP_PKEY* key) {
  int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA) {
    if (EVP_PKEY_get_bits(key) < kMinRSABits) return std::nullopt;
    return JwtAlgorithm::rs256;
  }
  if (type != EVP_PKEY_EC) return std::nullopt;
  char group[80] = {0};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return std::nullopt;
  if (std::strcmp(group, SN_X9_62_prime256v1) != 0) return std::nullopt;
  return JwtAlgorithm::es256;
}

// The key inside a PKCS #8 private key PEM block; the decoded DER is wiped on every way out.
EVP_PKEY* parsePrivate(std::string_view pem) {
  std::optional<PemBlock> block = firstPemBlock(pem);
  if (!block) refuse("the private key is not PEM text");
  WipeOnExit wipeDER(block->bytes);
  if (block->label != kPKCS8KeyLabel) refuse("the private key is not a PKCS #8 key");
  if (block->bytes.size() > static_cast<size_t>(LONG_MAX)) refuse("the private key is not a PKCS #8 key");
  const unsigned char* cursor = bytesOf(block->bytes);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoFree> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(block->bytes.size())));
  if (!info || cursor != bytesOf(block->bytes) + block->bytes.size()) refuse("the private key is not a PKCS #8 key");
  EVP_PKEY* key = EVP_PKCS82PKEY(info.get());
  if (!key) refuse("the private key is not a PKCS #8 key");
  return key;
}

EVP_PKEY* parsePublic(std::string_view pem) {
  std::optional<PemBlock> block = firstPemBlock(pem);
  if (!block) refuse("the public key is not PEM text");
  if (block->label == kPKCS8KeyLabel) {
    WipeOnExit wipeDER(block->bytes);
    return parsePrivate(pem);
  }
  if (block->label != kPublicKeyLabel || block->bytes.size() > static_cast<size_t>(LONG_MAX)) {
    refuse("the public key is not a PUBLIC KEY block");
  }
  const unsigned char* cursor = bytesOf(block->bytes);
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(block->bytes.size()));
  if (!key || cursor != bytesOf(block->bytes) + block->bytes.size()) {
    EVP_PKEY_free(key);
    refuse("the public key is not a PUBLIC KEY block");
  }
  return key;
}

// A digest context set up for `key`'s algorithm, signing or verifying; nullptr when OpenSSL refuses.
std::unique_ptr<EVP_MD_CTX, ContextFree> digestContext(const JwtKey& key, bool signing) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context) return nullptr;
  EVP_PKEY_CTX* keyContext = nullptr;
  int ok = signing ? EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get())
                   : EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get());
  if (ok != 1) return nullptr;
  // PKCS #1 v1.5 is OpenSSL's default for RSA today; RS256 depends on it, so it is not left to chance.
  if (key.algorithm() == JwtAlgorithm::rs256 && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
    return nullptr;
  }
  return context;
}

// DER ECDSA-Sig-Value (what OpenSSL signs) to the 64-byte JOSE form and back.
bool derToJose(std::string_view der, std::string& jose) {
  const unsigned char* cursor = bytesOf(der);
  std::unique_ptr<ECDSA_SIG, SignatureFree> signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!signature) return false;
  jose.assign(2 * kCoordinateBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(jose.data());
  return BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, kCoordinateBytes) == kCoordinateBytes &&
         BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + kCoordinateBytes, kCoordinateBytes) == kCoordinateBytes;
}

bool joseToDer(std::string_view jose, std::string& der) {
  if (jose.size() != 2 * kCoordinateBytes) return false;
  BIGNUM* r = BN_bin2bn(bytesOf(jose), kCoordinateBytes, nullptr);
  BIGNUM* s = BN_bin2bn(bytesOf(jose) + kCoordinateBytes, kCoordinateBytes, nullptr);
  std::unique_ptr<ECDSA_SIG, SignatureFree> signature(ECDSA_SIG_new());
  if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* encoded = nullptr;
  int length = i2d_ECDSA_SIG(signature.get(), &encoded);
  if (length <= 0) return false;
  der.assign(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
  OPENSSL_free(encoded);
  return true;
}

// The signature of `input` in the token's form, into `out`.
void signInput(const JwtKey& key, std::string_view input, std::string& out) {
  auto context = digestContext(key, true);
  size_t length = 0;
  if (!context || EVP_DigestSign(context.get(), nullptr, &length, bytesOf(input), input.size()) != 1) {
    refuse("could not sign the token");
  }
  std::string raw(length, '\0');
  WipeOnExit wipeRaw(raw);
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(raw.data()), &length, bytesOf(input),
                     input.size()) != 1) {
    refuse("could not sign the token");
  }
  raw.resize(length);
  if (key.algorithm() == JwtAlgorithm::rs256) {
    out = raw;
  } else if (!derToJose(raw, out)) {
    refuse("could not sign the token");
  }
}

bool verifyInput(const JwtKey& key, std::string_view input, std::string_view signature) {
  std::string der;
  if (key.algorithm() == JwtAlgorithm::es256) {
    if (!joseToDer(signature, der)) return false;
    signature = der;
  } else if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key.get()))) {
    return false;
  }
  auto context = digestContext(key, false);
  return context &&
         EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(input), input.size()) == 1;
}

// A segment that decodes to one JSON object, or nothing.
std::optional<Json> decodeObject(std::string_view segment) {
  std::string bytes;
  if (!decodeBase64URL(segment, bytes)) return std::nullopt;
  try {
    Json value = parseJSON(bytes);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view jwtAlgorithmName(JwtAlgorithm algorithm) {
  return algorithm == JwtAlgorithm::es256 ? "ES256" : "RS256";
}

void JwtKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

JwtKey::JwtKey(evp_pkey_st* key, JwtAlgorithm algorithm, bool hasPrivate)
    : key_(key), algorithm_(algorithm), private_(hasPrivate) {}

JwtKey JwtKey::fromPrivatePEM(std::string_view pem) {
  EVP_PKEY* key = parsePrivate(pem);
  std::optional<JwtAlgorithm> algorithm = algorithmOf(key);
  if (!algorithm) {
    EVP_PKEY_free(key);
    refuse("the private key is neither a P-256 nor an RSA key of at least 2048 bits");
  }
  return JwtKey(key, *algorithm, true);
}

JwtKey JwtKey::fromPublicPEM(std::string_view pem) {
  EVP_PKEY* key = parsePublic(pem);
  std::optional<JwtAlgorithm> algorithm = algorithmOf(key);
  if (!algorithm) {
    EVP_PKEY_free(key);
    refuse("the public key is neither a P-256 nor an RSA key of at least 2048 bits");
  }
  return JwtKey(key, *algorithm, false);
}

Secret signJWT(const JwtKey& key, const Json& header, const Json& claims) {
  if (!key.hasPrivateKey()) throw Error("a public key cannot sign a token");
  // A null header (what `{}` builds) stands for an empty one: `alg` alone.
  if (!(header.is_object() || header.is_null()) || !claims.is_object()) {
    throw Error("a token's header and claims must be JSON objects");
  }
  std::string_view name = jwtAlgorithmName(key.algorithm());
  Json fullHeader = header;
  const Json* alg = member(header, "alg");
  if (!alg) {
    // `alg` leads, as every issuer writes it; the caller's members keep their order after it.
    fullHeader = Json::object();
    fullHeader["alg"] = std::string(name);
    if (header.is_object()) {
      for (auto it = header.begin(); it != header.end(); ++it) fullHeader[it.key()] = it.value();
    }
  } else if (!alg->is_string() || alg->get<std::string>() != name) {
    throw Error("the token header's alg does not match the key");
  }
  std::string claimsText = encodeJSON(claims);
  WipeOnExit wipeClaims(claimsText);
  std::string token = base64URLEncode(encodeJSON(fullHeader)) + "." + base64URLEncode(claimsText);
  std::string signature;
  WipeOnExit wipeSignature(signature);
  try {
    signInput(key, token, signature);
  } catch (...) {
    wipe(token);
    throw;
  }
  token += '.';
  token += base64URLEncode(signature);
  return Secret(std::move(token));
}

Secret signJWT(std::string_view privateKeyPEM, const Json& header, const Json& claims) {
  return signJWT(JwtKey::fromPrivatePEM(privateKeyPEM), header, claims);
}

VerifiedJwt verifyJWT(const JwtKey& key, std::string_view token) {
  VerifiedJwt result;
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    result.fault = JwtFault::malformed;
    return result;
  }
  std::optional<Json> header = decodeObject(token.substr(0, first));
  std::optional<Json> claims = decodeObject(token.substr(first + 1, second - first - 1));
  std::string signature;
  if (!header || !claims || !decodeBase64URL(token.substr(second + 1), signature)) {
    result.fault = JwtFault::malformed;
    return result;
  }
  const Json* alg = member(*header, "alg");
  if (!alg || !alg->is_string() || alg->get<std::string>() != jwtAlgorithmName(key.algorithm())) {
    result.fault = JwtFault::algorithm;
    return result;
  }
  if (!verifyInput(key, token.substr(0, second), signature)) {
    ERR_clear_error();
    result.fault = JwtFault::signature;
    return result;
  }
  result.header = std::move(*header);
  result.claims = std::move(*claims);
  return result;
}

}  // namespace quillbank::platform
