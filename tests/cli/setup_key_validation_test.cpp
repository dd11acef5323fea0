// The checks of App Store .p8 keys, key IDs and Google service-account files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/setup/apple_key.h"
#include "cli/setup/google_key_file.h"
#include "cli/setup/pem.h"
#include "cli/setup_keys.h"
#include "platform/error.h"

namespace quillbank::cli {
namespace {

namespace keys = testing::keys;

// The error message of `check`, or "ok".
template <typename F>
std::string outcome(F check) {
  try {
    check();
    return "ok";
  } catch (const platform::Error& e) {
    return e.what();
  }
}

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
    EXPECT_EQ(outcome([&] { validateAppleKey(c.text); }), c.want) << c.name;
  }
}

TEST(ValidateAppleKey, RejectsTrailingBytesInsideTheBlock) {
  auto block = firstPemBlock(keys::p256());
  ASSERT_TRUE(block);
  std::string der = block->bytes + std::string(1, '\0');
  // Re-encode with one extra byte after the PKCS #8 structure.
  BIO* b64 = BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem()));
  BIO_write(b64, der.data(), static_cast<int>(der.size()));
  (void)BIO_flush(b64);
  char* data = nullptr;
  long size = BIO_get_mem_data(BIO_next(b64), &data);
  std::string pem = "-----BEGIN PRIVATE KEY-----\n" + std::string(data, size) + "-----END PRIVATE KEY-----\n";
  BIO_free_all(b64);
  EXPECT_EQ(outcome([&] { validateAppleKey(pem); }), kUnparsable);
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
  EXPECT_EQ(outcome([] { checkAppleKeyID("ABCDEFGHIJ"); }), "ok");
  for (std::string id :
       {"ABCDEFGHI", "ABCDEFGHIJK", "ABCDE GHIJ", "ABCDE\tGHIJ", "ABCDEFGHI\n", "ABCDEFGHI\r", "", "ÄBCDEFGHIJ"}) {
    EXPECT_EQ(outcome([&] { checkAppleKeyID(id); }), kWrong) << id;
  }
}

TEST(ValidateGoogleFile, AcceptsAndRejectsServiceAccountFiles) {
  const std::string kNotServiceAccount =
      "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
  const std::string kInvalid = "the Google service-account private key is invalid";
  const std::string kUnparsableKey = "the Google service-account private key could not be parsed";
  const std::string rsa = keys::rsa();
  struct Case {
    std::string name, file, want;
  };
  std::vector<Case> cases = {
      {"RSA key file", keys::serviceAccountFile(rsa), "ok"},
      {"P-256 key is still PKCS #8", keys::serviceAccountFile(keys::p256()), "ok"},
      {"text around the PEM block", keys::serviceAccountFile("note\n" + rsa + "more\n"), "ok"},
      {"not JSON", "type: service_account", kNotServiceAccount},
      {"a JSON array", "[]", kNotServiceAccount},
      {"wrong type", keys::serviceAccountFile(rsa, "a@b.c", std::string(kGoogleTokenURI), "authorized_user"),
       kNotServiceAccount},
      {"no @ in client_email", keys::serviceAccountFile(rsa, "someone"), kNotServiceAccount},
      {"line feed in client_email", keys::serviceAccountFile(rsa, "a@b.c\nX-Other: 1"), kNotServiceAccount},
      {"carriage return in client_email", keys::serviceAccountFile(rsa, "a@b.c\r"), kNotServiceAccount},
      {"other token_uri", keys::serviceAccountFile(rsa, "a@b.c", "https://evil.example/token"), kNotServiceAccount},
      {"token_uri with a trailing slash",
       keys::serviceAccountFile(rsa, "a@b.c", "https://oauth2.googleapis.com/token/"), kNotServiceAccount},
      {"client_email of the wrong type",
       R"({"type":"service_account","client_email":5,"token_uri":"https://oauth2.googleapis.com/token"})",
       kNotServiceAccount},
      {"no private_key",
       R"({"type":"service_account","client_email":"a@b.c","token_uri":"https://oauth2.googleapis.com/token"})",
       kInvalid},
      {"private_key not PEM", keys::serviceAccountFile(keys::body(rsa)), kInvalid},
      {"SEC 1 private_key", keys::serviceAccountFile(keys::sec1P256()), kUnparsableKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { validateGoogleFile(c.file); }), c.want) << c.name;
  }
}

TEST(ValidateGoogleFile, MessagesNeverQuoteTheFile) {
  std::string broken = keys::serviceAccountFile(keys::rsa());
  broken.insert(broken.find("\"private_key\""), "oops ");
  std::string message = outcome([&] { validateGoogleFile(broken); });
  EXPECT_EQ(message.find("oops"), std::string::npos);
  EXPECT_EQ(message.find("private_key\""), std::string::npos);
}

TEST(DecodeBase64, IsStrictAboutPaddingAndAlphabet) {
  EXPECT_EQ(decodeBase64Lenient("aGVsbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodeBase64Lenient("aGVs\r\nbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodeBase64Lenient("aA==").value_or("x"), "h");
  EXPECT_EQ(decodeBase64Lenient("").value_or("x"), "");
  for (std::string bad : {"aGVsbG8", "aGVsbG8=aGVs", "aGVs=G8=", "aB==", "a===", "aGVs-G8_", "aGVsbG9=", "===="}) {
    EXPECT_FALSE(decodeBase64Lenient(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillbank::cli
