// The checks of App Store .p8 keys and key IDs.
#include "cli/setup/apple_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/error_of.h"
#include "fakes/test_keys.h"

namespace quillbank::cli {
namespace {

namespace keys = testing::keys;
using testing::outcomeOf;

const std::string kNoPem = "the .p8 file must contain a PEM-encoded P-256 private key";
const std::string kUnparsable = "the .p8 private key could not be parsed";
const std::string kNotP256 = "apple requires a P-256 elliptic-curve private key";

std::string withCRLF(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string relabelled(std::string pem, const std::string& label) {
  for (const std::string marker : {"BEGIN ", "END "}) {
    size_t at = pem.find(marker + "PRIVATE KEY");
    pem.replace(at + marker.size(), std::string("PRIVATE KEY").size(), label);
  }
  return pem;
}

TEST(ValidateAppleKey, AcceptsAndRejectsKeyFiles) {
  const std::string key = keys::p256();
  const std::string body = keys::body(key);
  struct Case {
    std::string name, text, want;
  };
  std::vector<Case> cases = {
      {"P-256 PKCS #8", key, "ok"},
      {"comment line before the block", "Downloaded from App Store Connect\n" + key, "ok"},
      {"white space after the block", key + "\n \t\n\n", "ok"},
      {"CRLF line endings", withCRLF(key), "ok"},
      {"no final newline", key.substr(0, key.size() - 1), "ok"},
      {"the label is not examined", relabelled(key, "SOMETHING ELSE"), "ok"},
      {"empty file", "", kNoPem},
      {"bare base64 without PEM lines", body, kNoPem},
      {"a second block after the key", key + keys::p256(), kNoPem},
      {"text after the block", key + "trailing note\n", kNoPem},
      {"BEGIN in the middle of a line", "x" + key, kNoPem},
      {"mismatched END label", std::string(key).replace(key.find("END PRIVATE"), 11, "END PUBLIC"), kNoPem},
      {"broken base64", "-----BEGIN PRIVATE KEY-----\n" + body.substr(1) + "\n-----END PRIVATE KEY-----\n", kNoPem},
      {"missing END line", key.substr(0, key.find("-----END")), kNoPem},
      {"SEC 1 EC key", keys::sec1P256(), kUnparsable},
      {"base64 of something else", "-----BEGIN PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END PRIVATE KEY-----\n",
       kUnparsable},
      {"P-384 PKCS #8", keys::p384(), kNotP256},
      {"RSA PKCS #8", keys::rsa(), kNotP256},
      {"Ed25519 PKCS #8", keys::ed25519(), kNotP256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { validateAppleKey(c.text); }), c.want) << c.name;
  }
}

TEST(KeyIDFromFileName, TakesTheIDFromAppStoreConnectNames) {
  struct Case {
    std::string path, want;
  };
  std::vector<Case> cases = {
      {"SubscriptionKey_ABCDEFGHIJ.p8", "ABCDEFGHIJ"},
      {"AuthKey_ABCDEFGHIJ.p8", "ABCDEFGHIJ"},
      {"/home/dev/keys/SubscriptionKey_2X9R4HXF34.p8", "2X9R4HXF34"},
      {"keys/AuthKey_abc123XYZ0.p8", "abc123XYZ0"},
      {"SubscriptionKey_ABCDEFGHI.p8", ""},    // 9 characters
      {"SubscriptionKey_ABCDEFGHIJK.p8", ""},  // 11 characters
      {"SubscriptionKey_ABCDE-GHIJ.p8", ""},
      {"subscriptionkey_ABCDEFGHIJ.p8", ""},
      {"SubscriptionKey_ABCDEFGHIJ.p8.txt", ""},
      {"SubscriptionKey_ABCDEFGHIJ.P8", ""},
      {"SubscriptionKey_ABCDEFGHIJ.p8/other.p8", ""},
      {"key.p8", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keyIDFromFileName(c.path), c.want) << c.path;
}

TEST(CheckAppleKeyID, NeedsTenBytesWithoutBlanks) {
  const std::string kWrong = "apple Key ID must have 10 characters";
  EXPECT_EQ(outcomeOf([] { checkAppleKeyID("ABCDEFGHIJ"); }), "ok");
  for (std::string id :
       {"ABCDEFGHI", "ABCDEFGHIJK", "ABCDE GHIJ", "ABCDE\tGHIJ", "ABCDEFGHI\n", "ABCDEFGHI\r", "", "ÄBCDEFGHIJ"}) {
    EXPECT_EQ(outcomeOf([&] { checkAppleKeyID(id); }), kWrong) << id;
  }
}

}  // namespace
}  // namespace quillbank::cli
