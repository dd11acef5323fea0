// Signing and verifying ES256 and RS256 tokens.
#include "platform/jwt.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "fakes/test_keys.h"
#include "platform/crypto.h"
#include "platform/error.h"

namespace quillbank::platform {
namespace {

namespace keys = testing::keys;

// Derives the public half from a private key's PEM, so the tests need only private keys at hand.
// The key is parsed into OpenSSL's form and written out again as a PUBLIC KEY block. Both BIOs and
// the parsed key belong to this function and are freed here.
std::string publicPEM(const std::string& privatePEM) {
  BIO* in = BIO_new_mem_buf(privatePEM.data(), static_cast<int>(privatePEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text has to be copied
  // before the BIO is freed.
  std::string text(data, static_cast<size_t>(size));
  BIO_free(out);
  EVP_PKEY_free(key);
  return text;
}

// Splits at each dot and keeps empty pieces: "a.b." gives "a", "b" and "", and a text without a
// dot gives itself as the single piece.
std::vector<std::string> segments(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot = token.find('.'); dot != std::string::npos; dot = token.find('.', start)) {
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(token.substr(start));
  return parts;
}

// Needs at least three parts and ignores further ones. The callers pass copies of a signed token's
// segments with one of them replaced.
std::string join(const std::vector<std::string>& parts) { return parts[0] + "." + parts[1] + "." + parts[2]; }

struct Algorithm {
  const char* name;
  std::string privateKey;
  // The decoded length: ES256 carries r and s as 32 bytes each, 64 in all and not DER, while an
  // RS256 signature is as long as the modulus, 256 bytes for 2048 bits. The tampering test also
  // tells the two algorithms apart by it.
  size_t signatureBytes;
};

std::vector<Algorithm> algorithms() { return {{"ES256", keys::p256(), 64}, {"RS256", keys::rsa(), 256}}; }

const Json kClaims = {{"iss", "57246542-96fe-1a63-e053-0824d011072a"},
                      {"iat", 1700000000},
                      {"exp", 1700000600},
                      {"aud", "appstoreconnect-v1"},
                      {"bid", "com.example.app"}};

TEST(JWT, SignedTokensVerifyWithThePublicKeyAndThePrivateKeysHalf) {
  for (const auto& a : algorithms()) {
    JwtKey key = JwtKey::fromPrivatePEM(a.privateKey);
    Secret token = signJWT(key, {{"kid", "2X9R4HXF34"}, {"typ", "JWT"}}, kClaims);
    auto parts = segments(token.text());
    ASSERT_EQ(parts.size(), 3u) << a.name;
    std::string header, signature;
    ASSERT_TRUE(decodeBase64URL(parts[0], header));
    // `alg` is put first; the caller's members follow in their order.
    EXPECT_EQ(header, std::string(R"({"alg":")") + a.name + R"(","kid":"2X9R4HXF34","typ":"JWT"})") << a.name;
    ASSERT_TRUE(decodeBase64URL(parts[2], signature));
    EXPECT_EQ(signature.size(), a.signatureBytes) << a.name;
    EXPECT_EQ(token.text().find('='), std::string::npos) << "base64url without padding";

    // The second verifier is given the private PEM itself. fromPublicPEM must accept it but keep
    // only the public half, which is why hasPrivateKey has to be false for both.
    for (const auto& verifier : {JwtKey::fromPublicPEM(publicPEM(a.privateKey)), JwtKey::fromPublicPEM(a.privateKey)}) {
      EXPECT_FALSE(verifier.hasPrivateKey());
      VerifiedJwt verified = verifyJWT(verifier, token.text());
      ASSERT_EQ(verified.fault, JwtFault::none) << a.name;
      EXPECT_EQ(verified.header["kid"], "2X9R4HXF34");
      EXPECT_EQ(verified.claims, kClaims) << a.name;
    }
  }
}

TEST(JWT, TamperedOrMisshapenTokensFail) {
  for (const auto& a : algorithms()) {
    JwtKey key = JwtKey::fromPrivatePEM(a.privateKey);
    std::string token = signJWT(key, {{"typ", "JWT"}}, kClaims).text();
    auto parts = segments(token);
    std::string signature;
    ASSERT_TRUE(decodeBase64URL(parts[2], signature));

    auto withClaims = parts;
    // Still valid base64url and a valid JSON object, so only the signature, which covers header
    // and claims, can give the change away.
    withClaims[1] = base64URLEncode(R"({"iss":"someone else"})");
    auto flipped = signature;
    // The length stays right and one bit in the middle differs: byte 32 of 64 is the first byte of
    // s for ES256, byte 128 of 256 lies inside the RSA value.
    flipped[flipped.size() / 2] ^= 0x01;
    auto withFlipped = parts;
    withFlipped[2] = base64URLEncode(flipped);
    auto withShort = parts;
    withShort[2] = base64URLEncode(signature.substr(0, signature.size() - 1));
    auto withLong = parts;
    // Adding a char keeps the zero byte, where a C string would end at it: 65 or 257 bytes are
    // encoded.
    withLong[2] = base64URLEncode(signature + '\0');
    auto withNone = parts;
    withNone[0] = base64URLEncode(R"({"alg":"none"})");
    auto withOther = parts;
    // 64 bytes means the key is P-256, so the header claims RS256, and the reverse for RSA. The
    // key decides the algorithm; the header may only agree with it.
    withOther[0] = base64URLEncode(a.signatureBytes == 64 ? R"({"alg":"RS256"})" : R"({"alg":"ES256"})");
    auto withArray = parts;
    withArray[1] = base64URLEncode("[1]");

    struct Case {
      std::string name, token;
      JwtFault want;
    };
    // Several cases have more than one defect, so the table also fixes which fault is reported. A
    // replaced header or claims segment no longer matches the signature either, yet a foreign alg
    // must give algorithm and claims of the form [1] must give malformed, not signature.
    std::vector<Case> cases = {
        {"claims replaced", join(withClaims), JwtFault::signature},
        {"a bit of the signature flipped", join(withFlipped), JwtFault::signature},
        {"signature a byte short", join(withShort), JwtFault::signature},
        {"signature a byte long", join(withLong), JwtFault::signature},
        {"no signature", parts[0] + "." + parts[1] + ".", JwtFault::signature},
        {"alg none", join(withNone), JwtFault::algorithm},
        {"the other algorithm", join(withOther), JwtFault::algorithm},
        {"claims that are no object", join(withArray), JwtFault::malformed},
        {"two segments", parts[0] + "." + parts[1], JwtFault::malformed},
        {"four segments", token + ".x", JwtFault::malformed},
        {"padding", parts[0] + "=." + parts[1] + "." + parts[2], JwtFault::malformed},
        {"standard alphabet", parts[0] + "." + parts[1] + "." + parts[2] + "+", JwtFault::malformed},
        {"empty", "", JwtFault::malformed},
    };
    for (const auto& c : cases) {
      VerifiedJwt verified = verifyJWT(key, c.token);
      EXPECT_EQ(verified.fault, c.want) << a.name << ": " << c.name;
      // Null claims on every failure keep a caller that forgets to look at the fault from reading
      // unverified content.
      EXPECT_TRUE(verified.claims.is_null()) << a.name << ": " << c.name;
    }
  }
}

TEST(JWT, AnotherKeysTokenFails) {
  // The first pair relies on each call of keys::p256() giving a different key; with one shared key
  // the token would verify. The second pair differs in algorithm too, so the check accepts any
  // fault.
  for (const auto& [signer, verifier] : {std::pair{keys::p256(), keys::p256()}, std::pair{keys::p256(), keys::rsa()}}) {
    std::string token = signJWT(signer, {}, kClaims).text();
    EXPECT_NE(verifyJWT(JwtKey::fromPublicPEM(verifier), token).fault, JwtFault::none);
  }
}

// A verifier that agrees with our own signer could share its mistake; RFC 7515's example ES256 token
// (appendix A.3) was made elsewhere and must verify with the example's public key.
TEST(JWT, VerifiesThePublishedES256Example) {
  std::string x, y;
  ASSERT_TRUE(decodeBase64URL("f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", x));
  ASSERT_TRUE(decodeBase64URL("x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0", y));
  // SubjectPublicKeyInfo of an uncompressed P-256 point: the fixed prefix, then 04, x and y.
  std::string prefix;
  // 35 base64url characters give 26 bytes; with the 04 byte and two coordinates of 32 bytes the
  // structure comes to 91.
  ASSERT_TRUE(decodeBase64URL("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgA", prefix));
  // PEM uses the standard base64 alphabet with padding, hence base64Encode here although the
  // pieces came in as base64url.
  std::string pem =
      "-----BEGIN PUBLIC KEY-----\n" + base64Encode(prefix + '\x04' + x + y) + "\n-----END PUBLIC KEY-----\n";
  const std::string token =
      "eyJhbGciOiJFUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
  VerifiedJwt verified = verifyJWT(JwtKey::fromPublicPEM(pem), token);
  ASSERT_EQ(verified.fault, JwtFault::none);
  EXPECT_EQ(verified.claims["iss"], "joe");
  // This moment has long passed and the fault is still none: verifyJWT is not expected to judge
  // expiry, which is left to its caller.
  EXPECT_EQ(verified.claims["exp"], 1300819380);
}

// PKCS #1 v1.5 signatures are deterministic where PSS ones are salted: the same input signs the same.
TEST(JWT, RS256UsesPKCS1v15) {
  JwtKey key = JwtKey::fromPrivatePEM(keys::rsa());
  EXPECT_EQ(signJWT(key, {}, kClaims).text(), signJWT(key, {}, kClaims).text());
}

TEST(JWT, RefusesKeysOfOtherKindsAndMismatchedHeaders) {
  testing::KeyPointer shortRSA(EVP_RSA_gen(1024));
  ASSERT_TRUE(shortRSA);
  const std::string p256 = keys::p256();
  // SEC 1 holds the right curve in the wrong container, the 1024-bit RSA key is the right kind but
  // too short, and the last entry is a good key without its private half.
  for (const std::string& pem : {keys::p384(), keys::ed25519(), keys::sec1P256(), keys::pkcs8(shortRSA),
                                 std::string("not a key"), publicPEM(p256)}) {
    EXPECT_THROW(JwtKey::fromPrivatePEM(pem), Error) << pem.substr(0, 40);
  }
  EXPECT_THROW(JwtKey::fromPublicPEM(keys::p384()), Error);
  EXPECT_THROW(signJWT(JwtKey::fromPublicPEM(p256), {}, kClaims), Error);
  // A caller may name alg itself only if it agrees with the key: RS256 with a P-256 key throws,
  // and ES256 further down is accepted.
  EXPECT_THROW(signJWT(p256, {{"alg", "RS256"}}, kClaims), Error);
  EXPECT_THROW(signJWT(p256, {}, Json::array()), Error);
  EXPECT_NO_THROW(signJWT(p256, {{"alg", "ES256"}}, kClaims));
}

}  // namespace
}  // namespace quillbank::platform
