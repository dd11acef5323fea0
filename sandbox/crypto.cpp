#include "sandbox/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "purchases/apple_jws.h"
#include "purchases/digest.h"

namespace quillbank::sandbox {

using platform::fail;

namespace {

constexpr int kPasswordIterations = 600000;  // PBKDF2-HMAC-SHA256, current common guidance
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kKeyBytes = 32;    // AES-256
constexpr size_t kNonceBytes = 12;  // GCM
constexpr size_t kTagBytes = 16;

std::string base64URL(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    fail("could not hash the password");
  }
  return out;
}

std::vector<std::string_view> splitDollar(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find('$', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newCipher() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) fail("could not start the cipher");
  return context;
}

std::string readKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("could not open the key file %s: %s", path, std::strerror(errno));
  struct stat info {};
  std::string key(kKeyBytes + 1, '\0');
  ssize_t got = -1;
  bool statOK = ::fstat(fd, &info) == 0;
  if (statOK && S_ISREG(info.st_mode)) got = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (!statOK || !S_ISREG(info.st_mode)) fail("key file %s must be a regular file", path);
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    fail("key file %s must be private to its owner (mode 0600)", path);
  }
  if (got != static_cast<ssize_t>(kKeyBytes)) {
    OPENSSL_cleanse(key.data(), key.size());
    fail("key file %s must hold exactly %d bytes", path, kKeyBytes);
  }
  key.resize(kKeyBytes);
  return key;
}

// Creates the key file complete or not at all: the key is written to a private temporary file that
// is then linked to the final name, which fails when another process created it first.
bool createKeyFile(const std::string& path) {
  std::string key = randomBytes(kKeyBytes);
  std::string temporary = path + ".new-" + randomToken(6);
  platform::writeNewPrivateFile(temporary, key);
  OPENSSL_cleanse(key.data(), key.size());
  int linked = ::link(temporary.c_str(), path.c_str());
  int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && linkError != EEXIST) fail("could not create the key file %s: %s", path, std::strerror(linkError));
  if (linked == 0) platform::fsyncDirectoryOf(path);
  return linked == 0;
}

}  // namespace

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    fail("the random source failed");
  }
  return out;
}

std::string randomToken(size_t bytes) {
  std::string raw = randomBytes(bytes);
  std::string token = base64URL(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return token;
}

std::string newUUID() {
  std::string bytes = randomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) { return purchases::hashBytes(bytes); }

SecretText::~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }

std::string hashPassword(std::string_view password) {
  std::string salt = randomBytes(kSaltBytes);
  std::string hash = pbkdf2(password, salt, kPasswordIterations);
  std::string stored = "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + base64URL(salt) + "$" +
                       base64URL(hash);
  OPENSSL_cleanse(hash.data(), hash.size());
  return stored;
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  auto parts = splitDollar(stored);
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9' || iterations > 100000000) return false;
    iterations = iterations * 10 + (c - '0');
  }
  std::string salt, expected;
  if (iterations < 1 || !purchases::decodeBase64URL(parts[2], salt) ||
      !purchases::decodeBase64URL(parts[3], expected) || expected.size() != kHashBytes) {
    return false;
  }
  std::string actual = pbkdf2(password, salt, iterations);
  bool same = CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
  OPENSSL_cleanse(actual.data(), actual.size());
  return same;
}

void burnPasswordCheck(std::string_view password) {
  std::string wasted = pbkdf2(password, std::string(kSaltBytes, 'x'), kPasswordIterations);
  OPENSSL_cleanse(wasted.data(), wasted.size());
}

Sealer Sealer::open(const std::string& keyPath, bool mayCreate) {
  struct stat info {};
  if (::lstat(keyPath.c_str(), &info) != 0) {
    if (errno != ENOENT) fail("could not examine the key file %s: %s", keyPath, std::strerror(errno));
    if (!mayCreate) {
      fail("the database holds sealed store credentials but its key file %s is missing; restore it or start "
           "with a new database",
           keyPath);
    }
    createKeyFile(keyPath);
  }
  return Sealer(readKeyFile(keyPath));
}

Sealer::~Sealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

Sealer::Sealer(Sealer&& other) noexcept : key_(std::move(other.key_)) {}

std::string Sealer::seal(std::string_view plaintext, std::string_view context) const {
  std::string nonce = randomBytes(kNonceBytes);
  auto cipher = newCipher();
  std::string out = nonce;
  out.resize(kNonceBytes + plaintext.size() + kTagBytes);
  auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  auto* body = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  int length = 0, finalLength = 0;
  bool ok = EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_EncryptUpdate(cipher.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(context.data()),
                              static_cast<int>(context.size())) == 1 &&
            EVP_EncryptUpdate(cipher.get(), body, &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(cipher.get(), body + length, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plaintext.size()) == 1;
  if (!ok) fail("could not seal the credential");
  return out;
}

std::string Sealer::unseal(std::string_view sealed, std::string_view context) const {
  if (sealed.size() < kNonceBytes + kTagBytes) fail("the sealed credential is damaged");
  size_t bodySize = sealed.size() - kNonceBytes - kTagBytes;
  auto cipher = newCipher();
  std::string out(bodySize, '\0');
  std::string tag(sealed.substr(kNonceBytes + bodySize));
  auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  auto* iv = reinterpret_cast<const unsigned char*>(sealed.data());
  int length = 0, finalLength = 0;
  bool ok = EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(cipher.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(context.data()),
                              static_cast<int>(context.size())) == 1 &&
            EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(sealed.data()) + kNonceBytes,
                              static_cast<int>(bodySize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &finalLength) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    fail("the sealed credential does not open with this database's key file");
  }
  return out;
}

}  // namespace quillbank::sandbox
