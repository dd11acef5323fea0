// The checks of Google service-account key files.
#include "cli/setup/google_key_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/error_of.h"
#include "fakes/test_keys.h"

namespace quillbank::cli {
namespace {

namespace keys = testing::keys;
using testing::outcomeOf;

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
    EXPECT_EQ(outcomeOf([&] { validateGoogleFile(c.file); }), c.want) << c.name;
  }
}

TEST(ValidateGoogleFile, MessagesNeverQuoteTheFile) {
  std::string broken = keys::serviceAccountFile(keys::rsa());
  broken.insert(broken.find("\"private_key\""), "oops ");
  std::string message = outcomeOf([&] { validateGoogleFile(broken); });
  EXPECT_EQ(message.find("oops"), std::string::npos);
  EXPECT_EQ(message.find("private_key\""), std::string::npos);
}

}  // namespace
}  // namespace quillbank::cli
