/*
 * Hashes and checks passwords, makes random tokens and UUIDs, and encrypts credentials under a
 * 32-byte key read from a private file. Sealer::open creates that file first when it is absent and
 * creation is allowed, then reads it back through the same checks as an existing one; seal, unseal
 * and mac all use this one key. A sealed value is nonce, ciphertext and tag in one string, and
 * unseal needs the context that seal was given. File and cipher failures end in fail, while a
 * wrong password or an unparsable stored hash just gives false.
 */
#include "sandbox/crypto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quillbank::sandbox {

using platform::fail;

namespace {

// Shared by hashPassword and burnPasswordCheck, so that the wasted computation costs as much as
// checking a hash made now.
constexpr int kPasswordIterations = 600000;  // PBKDF2-HMAC-SHA256, current common guidance
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kKeyBytes = 32;    // AES-256
constexpr size_t kNonceBytes = 12;  // GCM
constexpr size_t kTagBytes = 16;

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  return platform::pbkdf2SHA256(password, salt, iterations, kHashBytes);
}

// Keeps empty parts: "a$$b" gives "a", "", "b", and text without a dollar sign gives one part. The
// views point into `text`, which must outlive them.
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
  auto file = platform::readRegularFile(path, kKeyBytes);
  platform::Secret key(std::move(file.data));
  // The opening faults are reported first because the owner and mode mean nothing for a file that
  // was not opened. Other faults fall through to the size check below, after the privacy check.
  switch (file.fault) {
    case platform::ReadFault::missing:
    case platform::ReadFault::link:
    case platform::ReadFault::open:
      fail("could not open the key file %s: %s", path, std::strerror(file.error));
    case platform::ReadFault::stat:
    case platform::ReadFault::notRegular:
      fail("key file %s must be a regular file", path);
    default:
      break;
  }
  // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400
  // leave 0.
  if (file.owner != ::geteuid() || (file.mode & 077) != 0) {
    fail("key file %s must be private to its owner (mode 0600)", path);
  }
  if (file.fault != platform::ReadFault::none || key.size() != kKeyBytes) {
    fail("key file %s must hold exactly %d bytes", path, kKeyBytes);
  }
  return key.text();
}

// Creates the key file complete or not at all: the key is written to a private temporary file that
// is then linked to the final name, which fails when another process created it first.
bool createKeyFile(const std::string& path) {
  platform::Secret key(platform::randomBytes(kKeyBytes));
  std::string temporary = path + ".new-" + randomToken(6);
  platform::writeNewPrivateFile(temporary, key.text());
  // link never replaces an existing name, where rename would overwrite a key that another process
  // may already have sealed with.
  int linked = ::link(temporary.c_str(), path.c_str());
  // Saved at once, since the unlink that follows may change errno.
  int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && linkError != EEXIST) fail("could not create the key file %s: %s", path, std::strerror(linkError));
  // Flushes the directory entry too, so that a crash does not lose the name of a key already used
  // for sealing.
  if (linked == 0) platform::fsyncDirectoryOf(path);
  return linked == 0;
}

}  // namespace

std::string randomToken(size_t bytes) {
  platform::Secret raw(platform::randomBytes(bytes));
  return platform::base64URLEncode(raw.view());
}

std::string newUUID() {
  std::string bytes = platform::randomBytes(16);
  // Sets the version in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xAB becomes 0x4B, and 0xFF becomes 0xBF. In the text these bytes start the third and fourth
  // groups.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  std::string hex = platform::toHex(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string hashPassword(std::string_view password) {
  std::string salt = platform::randomBytes(kSaltBytes);
  platform::Secret hash(pbkdf2(password, salt, kPasswordIterations));
  // The base64url alphabet has no dollar sign, so verifyPassword can split this text into exactly
  // four parts.
  return "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + platform::base64URLEncode(salt) + "$" +
         platform::base64URLEncode(hash.view());
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  auto parts = splitDollar(stored);
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  for (char c : parts[1]) {
    // The limit is tested before each multiplication, so the largest result is 100000000 * 10 + 9
    // = 1000000009, which still fits an int. An empty count stays 0 and is refused below.
    if (c < '0' || c > '9' || iterations > 100000000) return false;
    iterations = iterations * 10 + (c - '0');
  }
  std::string salt, expected;
  if (iterations < 1 || !platform::decodeBase64URL(parts[2], salt) || !platform::decodeBase64URL(parts[3], expected) ||
      expected.size() != kHashBytes) {
    return false;
  }
  platform::Secret actual(pbkdf2(password, salt, iterations));
  return platform::constantTimeEqual(actual.view(), expected);
}

void burnPasswordCheck(std::string_view password) {
  // The salt's content does not matter because the hash is discarded; only its length and the
  // iteration count follow hashPassword.
  platform::Secret wasted(pbkdf2(password, std::string(kSaltBytes, 'x'), kPasswordIterations));
}

Sealer Sealer::open(const std::string& keyPath, bool mayCreate) {
  struct stat info {};
  // lstat does not follow links, so a dangling link counts as present and goes to readKeyFile
  // instead of starting a creation.
  if (::lstat(keyPath.c_str(), &info) != 0) {
    if (errno != ENOENT) fail("could not examine the key file %s: %s", keyPath, std::strerror(errno));
    if (!mayCreate) {
      fail(
          "the database holds sealed store credentials but its key file %s is missing; restore it or start "
          "with a new database",
          keyPath);
    }
    // The result can be ignored: if another process created the file first, its key is the one
    // read below, and both processes end up with the same key.
    createKeyFile(keyPath);
  }
  return Sealer(readKeyFile(keyPath));
}

std::string Sealer::seal(std::string_view plaintext, std::string_view context) const {
  // GCM must not see the same nonce twice under one key, so each call draws a new one and stores
  // it in front of the ciphertext.
  std::string nonce = platform::randomBytes(kNonceBytes);
  auto cipher = newCipher();
  std::string out = nonce;
  // GCM ciphertext is as long as its plaintext: 10 bytes of credential seal to 12 + 10 + 16 = 38
  // bytes.
  out.resize(kNonceBytes + plaintext.size() + kTagBytes);
  auto* key = reinterpret_cast<const unsigned char*>(key_.text().data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  auto* body = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  int length = 0, finalLength = 0;
  // The order matters: the context goes in first, with a null output because it is authenticated
  // but not encrypted, then the plaintext, and the tag exists only after the final step. The
  // second update overwrites `length`, so it then counts body bytes alone.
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
  // Without this check the subtraction below would wrap around. Exactly 28 bytes is accepted as a
  // sealed empty text.
  if (sealed.size() < kNonceBytes + kTagBytes) fail("the sealed credential is damaged");
  size_t bodySize = sealed.size() - kNonceBytes - kTagBytes;
  auto cipher = newCipher();
  // Held as a secret, so that what a failed check decrypted is wiped on the way out.
  platform::Secret opened(std::string(bodySize, '\0'));
  std::string& out = opened.mutableText();
  std::string tag(sealed.substr(kNonceBytes + bodySize));
  auto* key = reinterpret_cast<const unsigned char*>(key_.text().data());
  auto* iv = reinterpret_cast<const unsigned char*>(sealed.data());
  int length = 0, finalLength = 0;
  // The decrypted bytes are unverified until the final step compares the tag, which therefore has
  // to be set before it. A changed nonce, body, tag or context, or another key, makes that step
  // fail, and nothing is returned.
  bool ok = EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(cipher.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(context.data()),
                              static_cast<int>(context.size())) == 1 &&
            EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(sealed.data()) + kNonceBytes,
                              static_cast<int>(bodySize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &finalLength) == 1;
  if (!ok) fail("the sealed credential does not open with this database's key file");
  return out;
}

// Returns the 32 raw bytes of the HMAC, not text, so a caller that needs printable output has to
// encode them.
std::string Sealer::mac(std::string_view message) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key_.text().data(), static_cast<int>(key_.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length)) {
    fail("could not compute a MAC");
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace quillbank::sandbox
