#pragma once
// Cryptographic building blocks over OpenSSL: SHA-256 digests, PBKDF2, standard and URL-safe base64, the system's
// random source and constant-time comparison.
#include <array>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillbank::platform {

using Digest = std::array<unsigned char, 32>;

// This class is a SHA-256 digest as its 64 lower-case hex digits, kept in place: a value costs no
// allocation, however many rows each carry one.
class HexDigest {
 public:
  HexDigest() = default;
  explicit HexDigest(const Digest& digest);
  // Digits from elsewhere (a test, a record): at most 64 characters, else std::length_error.
  HexDigest(std::string_view digits);

  operator std::string_view() const { return {digits_.data(), size_}; }
  friend bool operator==(const HexDigest& a, const HexDigest& b) { return std::string_view(a) == std::string_view(b); }
  friend bool operator==(const HexDigest& a, std::string_view b) { return std::string_view(a) == b; }

 private:
  std::array<char, 64> digits_{};
  unsigned char size_ = 0;
};

// This class computes a SHA-256 digest over bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the object starts over afterwards.
  std::string finish();
  Digest finishBytes();

 private:
  evp_md_ctx_st* context_;
};

// SHA-256 of `bytes`: as its 32 bytes, as a string of those bytes, or as 64 lower-case hex digits.
Digest digestBytes(std::string_view bytes);
std::string sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
std::string hexDigest(const Digest& digest);

// PBKDF2 with HMAC-SHA-256; throws platform::Error when OpenSSL refuses.
std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t length);

// `count` bytes from the system's cryptographic random source; throws platform::Error when it fails.
std::string randomBytes(size_t count);

// Compares in time that does not depend on where the texts differ (a length difference is a mismatch).
bool constantTimeEqual(std::string_view a, std::string_view b);

// Standard base64 (RFC 4648) with padding.
std::string base64Encode(std::string_view bytes);
// Strict standard base64 with padding; CR and LF are skipped. Throws platform::Error
// "illegal base64 data at input byte %d" (the offset of the first bad byte) otherwise.
std::string base64Decode(std::string_view text);
// Standard or URL-safe base64, padded or not (the forms in which JSON carries bytes); CR and LF
// are skipped. Throws platform::Error "illegal base64 data at input byte %d" otherwise.
std::string base64DecodeAnyForm(std::string_view text);
// URL-safe base64 without padding (RFC 4648 section 5), as JWS, PKCE and OAuth state use it.
std::string base64URLEncode(std::string_view bytes);
// Strict unpadded URL-safe base64 into `out` (its storage reused, unused low bits of the last
// character ignored); false when invalid. JWS segments and the sandbox's stored hashes use it, on
// paths that only need to know whether the text decodes.
bool decodeBase64URL(std::string_view text, std::string& out);
// Strict padded standard base64 without line breaks whose unused low bits are zero, so that each
// byte string has exactly one encoding (as DER bytes in PEM need); false when invalid.
bool decodeBase64Canonical(std::string_view text, std::string& out);

}  // namespace quillbank::platform
