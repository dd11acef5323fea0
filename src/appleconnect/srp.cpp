/*
 * Does the client's side of the SRP arithmetic with OpenSSL big numbers. A key pair is made first
 * and its public half sent; once the server has answered with its value and the salt, the same
 * pair goes into the proof calculation. Values pass between functions as big-endian byte strings
 * and become numbers only for the modular steps. Byte form matters throughout: some hashes take
 * values padded to the group's width, others take them minimal or as received, and a mismatch with
 * the server gives proofs it rejects.
 */
#include "appleconnect/srp.h"

#include <openssl/bn.h>

#include <memory>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

// RFC 5054, appendix A: the 2048-bit group.
constexpr const char* kPrimeHex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310D"
    "CD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF74"
    "7359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D"
    "5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";
// The width of the 2048-bit prime in bytes: 2048 / 8 = 256.
constexpr size_t kGroupBytes = 256;

struct BnFree {
  // Zeroes the number before freeing it, since these holders also carry the private exponent, the
  // password-derived x and the shared secret.
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

[[noreturn]] void arithmeticFailed() { platform::fail("the SRP arithmetic failed"); }

Bn fresh() {
  Bn n(BN_new());
  if (!n) arithmeticFailed();
  return n;
}

Bn fromBytes(std::string_view bytes) {
  Bn n(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!n) arithmeticFailed();
  return n;
}

// Minimal big-endian bytes; zero is one zero byte, as its minimal hex "00" denotes.
std::string minimalBytes(const BIGNUM* n) {
  std::string out(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  if (out.empty()) out.assign(1, '\0');
  return out;
}

// Turns the bytes 00 00 5A into 5A, and all zeros into a single zero byte, the same form
// minimalBytes gives for zero.
std::string stripLeadingZeros(std::string bytes) {
  size_t first = bytes.find_first_not_of('\0');
  return first == std::string::npos ? std::string(1, '\0') : bytes.substr(first);
}

const BIGNUM* prime() {
  // Built on the first call, which C++ makes safe across threads, and kept for the life of the
  // process. Callers borrow the pointer and must not free or change it.
  static BIGNUM* n = [] {
    BIGNUM* value = nullptr;
    if (!BN_hex2bn(&value, kPrimeHex)) arithmeticFailed();
    return value;
  }();
  return n;
}

const std::string& generatorBytes() {
  static const std::string kG(1, '\x02');
  return kG;
}

// The generator, one byte 02, becomes 255 zero bytes and then 02. Input over 256 bytes throws, and
// calculateProof relies on that to refuse an oversized server value.
std::string paddedBytes(std::string_view bytes) {
  if (bytes.size() > kGroupBytes) platform::fail("the Apple SRP value exceeds group width");
  std::string out(kGroupBytes - bytes.size(), '\0');
  out.append(bytes);
  return out;
}

// H over the pieces, each left-filled to the group's width.
std::string paddedDigest(std::initializer_list<std::string_view> pieces) {
  platform::Sha256 hash;
  for (auto piece : pieces) hash.update(paddedBytes(piece));
  platform::Digest digest = hash.finishBytes();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// A padded hash as an integer modulo N (a 256-bit digest is always below N).
Bn paddedHash(std::initializer_list<std::string_view> pieces) { return fromBytes(paddedDigest(pieces)); }

// Joins the pieces with no padding, separators or lengths, so their order and exact bytes are the
// format that the server must reproduce.
std::string hashOf(std::initializer_list<std::string_view> pieces) {
  platform::Sha256 hash;
  for (auto piece : pieces) hash.update(piece);
  platform::Digest digest = hash.finishBytes();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::string srpPrime() { return minimalBytes(prime()); }

std::string preparePassword(std::string_view password, std::string_view protocol) {
  if (protocol == "s2k") return platform::sha256(password);
  if (protocol == "s2k_fo") return platform::sha256Hex(password);
  platform::fail("unsupported Apple SRP protocol %s", platform::quote(protocol));
}

// Wipes only the private half, as A is public. Each copy of the pair wipes its own a.
SrpClientKeys::~SrpClientKeys() { platform::wipe(a); }

SrpClientKeys srpClientKeys() {
  platform::Secret a(platform::randomBytes(kGroupBytes));
  return srpClientKeys(a.view());
}

SrpClientKeys srpClientKeys(std::string_view aBytes) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn a = fromBytes(aBytes), g = fromBytes(generatorBytes()), A = fresh();
  // Must be set before the exponentiation: it makes OpenSSL take its constant-time path, so that
  // the duration does not depend on the bits of a.
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);
  if (!ctx || !BN_mod_exp(A.get(), g.get(), a.get(), prime(), ctx.get())) arithmeticFailed();
  SrpClientKeys keys;
  // Leading zero bytes of the random input are dropped here, which leaves the number itself
  // unchanged.
  keys.a = minimalBytes(a.get());
  keys.A = minimalBytes(A.get());
  return keys;
}

SrpProof calculateProof(std::string_view accountName, const SrpClientKeys& keys, std::string_view B,
                        std::string_view passwordKey, std::string_view salt) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) arithmeticFailed();
  const std::string N = minimalBytes(prime());
  const std::string& g = generatorBytes();

  // x = H(salt | H(":" | password key)). The place before the colon, where SRP usually has the
  // user name, stays empty; the account name enters only in M1.
  platform::Secret inner(hashOf({":", passwordKey}));
  platform::Secret xBytes(hashOf({salt, inner.view()}));
  Bn x = fromBytes(xBytes.view());
  Bn k = paddedHash({N, g});
  Bn u;
  // Padding throws when the server value is wider than 256 bytes, and the catch turns that into
  // the error that the header promises.
  try {
    u = paddedHash({keys.A, B});
  } catch (const platform::Error&) {
    platform::fail("invalid Apple SRP scrambling parameter");
  }
  // With u = 0 the exponent a + u * x would shrink to a, and the password would drop out of it.
  if (BN_is_zero(u.get())) platform::fail("invalid Apple SRP scrambling parameter");
  Bn serverB = fromBytes(B), rest = fresh();
  // The remainder is tested, not the value itself, so N is refused just like zero.
  if (!BN_mod(rest.get(), serverB.get(), prime(), ctx.get())) arithmeticFailed();
  if (BN_is_zero(rest.get())) platform::fail("invalid Apple SRP server value");

  // S = (B - k * g^x) ^ (a + u * x) mod N, the exponent left unreduced.
  Bn generator = fromBytes(g), gx = fresh(), kgx = fresh(), base = fresh(), ux = fresh(), exponent = fresh(),
     S = fresh();
  Bn a = fromBytes(keys.a);
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  // The modular subtraction keeps the base non-negative even when B is the smaller: with modulus
  // 23, 3 - 5 gives 21. The chain stops at the first failed step, so no later one works on a bad
  // result.
  if (!BN_mod_exp(gx.get(), generator.get(), x.get(), prime(), ctx.get()) ||
      !BN_mod_mul(kgx.get(), k.get(), gx.get(), prime(), ctx.get()) ||
      !BN_mod_sub(base.get(), serverB.get(), kgx.get(), prime(), ctx.get()) ||
      !BN_mul(ux.get(), u.get(), x.get(), ctx.get()) || !BN_add(exponent.get(), a.get(), ux.get())) {
    arithmeticFailed();
  }
  // The sum contains both a and x, so it needs the same constant-time treatment as each of them.
  BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_exp(S.get(), base.get(), exponent.get(), prime(), ctx.get())) arithmeticFailed();

  platform::Secret sBytes(minimalBytes(S.get()));
  // The session key is the hash of S in minimal form, so any leading zero byte of S is left out.
  platform::Secret K(hashOf({sBytes.view()}));
  // Both digests are 32 bytes long, so one index serves both. N already fills the group's width,
  // and only g is really padded.
  std::string hn = paddedDigest({N}), hg = paddedDigest({g});
  for (size_t i = 0; i < hn.size(); ++i) hn[i] = static_cast<char>(hn[i] ^ hg[i]);
  // When the first XOR byte happens to be zero, M1 hashes 31 bytes here instead of 32; keeping the
  // zero would change the proof.
  std::string X = stripLeadingZeros(hn);

  // The salt and B go in exactly as received, including any leading zeros, while A is minimal, the
  // same bytes that were sent to the server.
  std::string M1 = hashOf({X, platform::sha256(accountName), salt, keys.A, B, K.view()});
  // Covers M1 in its raw form, so it must be computed after M1 and before the base64 encoding.
  std::string M2 = hashOf({keys.A, M1, K.view()});
  return SrpProof{platform::base64Encode(M1), platform::base64Encode(M2)};
}

}  // namespace quillbank::appleconnect
