#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/error.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

// The algorithm is fetched once; an implicit fetch per call costs more than hashing a short text.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md) throw Error("SHA-256 is not available");
  return md;
}

[[noreturn]] void digestFailed() { throw Error("could not compute a SHA-256 digest"); }

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of each byte in an alphabet; -1 for a byte outside it.
using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable makeDecodeTable(const char* alphabet) {
  DecodeTable table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kURLTable = makeDecodeTable(kURLAlphabet);

// The fast decoder: a table look-up per character and no per-byte appends, since the purchase
// preflight decodes a JWS payload per Apple row. Padded input comes in whole quads, the last one
// possibly ending in "=" or "=="; unpadded input has no "=" and may end in two or three characters.
// Unused low bits of the last character are ignored unless `canonical` is set.
bool decodeGroups(std::string_view text, const DecodeTable& table, bool padded, bool canonical, std::string& out) {
  if (padded) {
    if (text.size() % 4 != 0) return false;
    size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    text.remove_suffix(padding);
  }
  if (text.size() % 4 == 1) return false;
  size_t whole = text.size() / 4, rest = text.size() % 4;
  out.resize(whole * 3 + (rest ? rest - 1 : 0));
  auto value = [&](size_t i) { return table[static_cast<unsigned char>(text[i])]; };
  char* to = out.data();
  for (size_t g = 0; g < whole; ++g, to += 3) {
    int a = value(4 * g), b = value(4 * g + 1), c = value(4 * g + 2), d = value(4 * g + 3);
    if ((a | b | c | d) < 0) return false;
    uint32_t bits = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    to[0] = static_cast<char>(bits >> 16);
    to[1] = static_cast<char>(bits >> 8);
    to[2] = static_cast<char>(bits);
  }
  // A final group of two or three characters carries one or two bytes.
  if (rest) {
    int a = value(4 * whole), b = value(4 * whole + 1), c = rest == 3 ? value(4 * whole + 2) : 0;
    if ((a | b | c) < 0) return false;
    uint32_t bits = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
    if (canonical && (bits & (rest == 2 ? 0xFFFFu : 0xFFu)) != 0) return false;
    to[0] = static_cast<char>(bits >> 16);
    if (rest == 3) to[1] = static_cast<char>(bits >> 8);
  }
  return true;
}

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

[[noreturn]] void illegal(size_t at) { fail("illegal base64 data at input byte %d", static_cast<int>(at)); }

// Base64 read byte by byte, to name the first offending byte: whole quads, the last one possibly
// ending in "=" or "==" (or, when `paddingOptional`, cut short to two or three characters); CR and
// LF are skipped anywhere. Unused low bits of the last character are ignored, as most decoders do.
std::string decodeCarefully(std::string_view text, const DecodeTable& table, bool paddingOptional) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned quad[4];
  size_t have = 0, at = 0;
  // What was decoded before a refusal may be key material.
  auto refuse = [&](size_t offset) {
    wipe(out);
    illegal(offset);
  };
  auto flush = [&](size_t count) {
    unsigned v = quad[0] << 18 | quad[1] << 12 | (count > 2 ? quad[2] << 6 : 0) | (count > 3 ? quad[3] : 0);
    out += static_cast<char>(v >> 16);
    if (count > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (count > 3) out += static_cast<char>(v & 0xFF);
  };
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (have < 2) refuse(at);
      size_t needed = 4 - have;  // "=" count that completes the quad
      size_t seen = 0, j = at;
      for (; j < text.size() && seen < needed; ++j) {
        if (text[j] == '\r' || text[j] == '\n') continue;
        if (text[j] != '=') refuse(j);
        ++seen;
      }
      if (seen < needed) refuse(text.size());
      for (; j < text.size(); ++j) {
        if (text[j] != '\r' && text[j] != '\n') refuse(j);
      }
      flush(have);
      return out;
    }
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) refuse(at);
    quad[have++] = static_cast<unsigned>(v);
    if (have == 4) {
      flush(4);
      have = 0;
    }
  }
  if (have == 0) return out;
  if (paddingOptional && have >= 2) {
    flush(have);
    return out;
  }
  wipe(out);
  illegal(text.size());
}

}  // namespace

HexDigest::HexDigest(const Digest& digest) : size_(64) {
  writeHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), digits_.data());
}

HexDigest::HexDigest(std::string_view digits) {
  if (digits.size() > digits_.size()) throw std::length_error("a hex digest has at most 64 digits");
  std::copy(digits.begin(), digits.end(), digits_.begin());
  size_ = static_cast<unsigned char>(digits.size());
}

std::string hexDigest(const Digest& digest) {
  return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, sha256Algorithm(), nullptr) != 1) {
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
      EVP_DigestInit_ex(context_, sha256Algorithm(), nullptr) != 1) {
    digestFailed();
  }
  return digest;
}

std::string Sha256::finish() { return hexDigest(finishBytes()); }

Digest digestBytes(std::string_view bytes) {
  // One hasher per thread, reused: the purchase preflight hashes tens of thousands of short texts.
  thread_local Sha256 hasher;
  hasher.update(bytes);
  return hasher.finishBytes();
}

std::string sha256(std::string_view bytes) {
  Digest digest = digestBytes(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string sha256Hex(std::string_view bytes) { return hexDigest(digestBytes(bytes)); }

std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw Error("could not derive a key with PBKDF2");
  }
  return out;
}

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw Error("the system's random source failed");
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandardAlphabet, true); }
std::string base64URLEncode(std::string_view bytes) { return encode(bytes, kURLAlphabet, false); }

// The fast decoder takes well-formed input; the careful one finds the offending byte (or reads
// line breaks) when it refuses. What the fast one decoded before it refused may be key material.
std::string base64Decode(std::string_view text) {
  std::string out;
  if (decodeGroups(text, kStandardTable, true, false, out)) return out;
  wipe(out);
  return decodeCarefully(text, kStandardTable, false);
}

std::string base64DecodeAnyForm(std::string_view text) {
  // As Google's own readers do: a "-" or "_" marks the URL-safe alphabet, and a length that is no
  // multiple of four marks missing padding.
  const DecodeTable& table = text.find_first_of("-_") == std::string_view::npos ? kStandardTable : kURLTable;
  std::string out;
  if (decodeGroups(text, table, text.size() % 4 == 0, false, out)) return out;
  wipe(out);
  return decodeCarefully(text, table, true);
}

bool decodeBase64URL(std::string_view text, std::string& out) {
  return decodeGroups(text, kURLTable, false, false, out);
}

bool decodeBase64Canonical(std::string_view text, std::string& out) {
  return decodeGroups(text, kStandardTable, true, true, out);
}

}  // namespace quillbank::platform
