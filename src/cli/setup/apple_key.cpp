/*
 * Checks App Store keys and key IDs by their form alone, without asking Apple. validateAppleKey
 * and checkAppleKeyID throw on bad input, while keyIDFromFileName returns empty text so that its
 * caller can still ask for the ID.
 */
#include "cli/setup/apple_key.h"

#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/pem.h"
#include "platform/private_key.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::cli {
namespace {

// The last element of a path, trailing slashes ignored.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // A path without a slash is its own last element. For "/" alone the result is empty.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void validateAppleKey(std::string_view text) {
  constexpr const char* kNoKey = "the .p8 file must contain a PEM-encoded P-256 private key";
  auto block = platform::firstPemBlock(text);
  if (!block) platform::fail(kNoKey);
  // Set up before the checks below, so the decoded key is wiped on their failure paths too.
  platform::WipeOnExit wipeKey(block->bytes);
  // A second PEM block or any other text after the first one is refused.
  if (!platform::trimSpace(block->rest).empty()) platform::fail(kNoKey);
  platform::PrivateKeyKind kind = platform::classifyPkcs8(block->bytes);
  if (kind == platform::PrivateKeyKind::unparsable) platform::fail("the .p8 private key could not be parsed");
  if (kind != platform::PrivateKeyKind::p256) platform::fail("apple requires a P-256 elliptic-curve private key");
}

std::string keyIDFromFileName(std::string_view path) {
  constexpr std::string_view kSuffix = ".p8";
  std::string_view name = baseName(path);
  for (std::string_view prefix : {std::string_view("SubscriptionKey_"), std::string_view("AuthKey_")}) {
    // The exact length, 8 + 10 + 3 = 21 for AuthKey_ and 16 + 10 + 3 = 29 for SubscriptionKey_,
    // guarantees that the 10 characters taken below fill the gap between prefix and suffix.
    if (name.size() != prefix.size() + 10 + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    std::string_view id = name.substr(prefix.size(), 10);
    bool alphanumeric = true;
    for (char c : id) alphanumeric = alphanumeric && platform::isASCIIAlphanumeric(c);
    if (alphanumeric) return std::string(id);
  }
  return "";
}

void checkAppleKeyID(const std::string& keyID) {
  // This is looser than the file name rule: punctuation passes here, but white space such as a
  // pasted line break does not.
  if (keyID.size() != 10 || keyID.find_first_of("\r\n\t ") != std::string::npos) {
    platform::fail("apple Key ID must have 10 characters");
  }
}

}  // namespace quillbank::cli
