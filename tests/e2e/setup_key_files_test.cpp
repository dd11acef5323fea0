// The key-file rules of `setup apple --key-file` and `setup google --service-account`, from the
// binary: sizes, file kinds, PEM and PKCS #8 forms, key IDs and issuer IDs, and the Google file
// members. A refused file is never uploaded, and no message carries the key.
#include <sys/stat.h>

#include "e2e/setup_support.h"

namespace quillbank::testing {
namespace {

// Feeds the binary one credential file per table row and checks the exit status, the last error
// line and, for accepted files, the body of the upload. Each row queues its expected requests on
// the QuillBank fake before the run, and a PUT is queued only when the row has no error text. The
// fixture and its signed-in profile are shared by all rows of a test, so expectations of one row
// must be used up before the next begins. Rows with an error still expect the app lookup and the
// connection list.
const std::string kNoPem = "the .p8 file must contain a PEM-encoded P-256 private key";
// The same text answers for files that are too large and for paths that are not regular files,
// such as a directory or a FIFO.
const std::string kAppleTooLarge = "credential must be a regular file no larger than 16 KiB";
const std::string kWrongKeyID = "apple Key ID must have 10 characters";

struct AppleCase {
  std::string name;
  // The name is part of the input: when no --key-id flag is given, the key ID is expected to come
  // from it.
  std::string fileName;
  std::string text;
  std::vector<std::string> flags;  // besides --key-file and --no-input
  std::string error;               // empty: the key is saved
};

TEST(SetupKeyFiles, AppleKeyFileRules) {
  SetupFixture s;
  const std::string key = keys::p256();
  const std::string subscription = std::string("SubscriptionKey_") + kKeyID + ".p8";
  const std::vector<std::string> ids = {"--issuer-id", kIssuerID, "--key-id", kKeyID};
  // Fills the file up to exactly 16384 bytes (16 * 1024) with newlines after the PEM block, so a
  // key of 240 bytes gets 16144 of them. The key must not be longer than 16384 bytes, or the
  // unsigned subtraction wraps.
  std::string padded = key + std::string(16384 - key.size(), '\n');
  // Each refused row breaks one rule and keeps the rest valid, so the expected message points to
  // that rule. ABCDEFGHIJ has the required ten characters, so only the uploaded key_id shows that
  // the flag won over the name. The bad issuer ID has ten digits in its last group instead of
  // twelve.
  std::vector<AppleCase> cases = {
      {"key ID from SubscriptionKey_ name", subscription, key, {"--issuer-id", kIssuerID}, ""},
      {"key ID from AuthKey_ name", std::string("AuthKey_") + kKeyID + ".p8", key, {"--issuer-id", kIssuerID}, ""},
      {"--key-id wins over the name", "SubscriptionKey_ABCDEFGHIJ.p8", key, ids, ""},
      {"comment line before the block", "key.p8", "Created for the demo app\n" + key, ids, ""},
      {"exactly 16 KiB", "key.p8", padded, ids, ""},
      {"one byte more than 16 KiB", "key.p8", padded + "\n", ids, kAppleTooLarge},
      {"a second block after the key", "key.p8", key + keys::p256(), ids, kNoPem},
      {"not PEM at all", "key.p8", keys::body(key), ids, kNoPem},
      {"SEC 1 EC key", "key.p8", keys::sec1P256(), ids, "the .p8 private key could not be parsed"},
      {"P-384 key", "key.p8", keys::p384(), ids, "apple requires a P-256 elliptic-curve private key"},
      {"RSA key", "key.p8", keys::rsa(), ids, "apple requires a P-256 elliptic-curve private key"},
      {"9-character key ID", "key.p8", key, {"--issuer-id", kIssuerID, "--key-id", "ABCDEFGHI"}, kWrongKeyID},
      {"11-character key ID", "key.p8", key, {"--issuer-id", kIssuerID, "--key-id", "ABCDEFGHIJK"}, kWrongKeyID},
      {"key ID with a space", "key.p8", key, {"--issuer-id", kIssuerID, "--key-id", "ABCDE GHIJ"}, kWrongKeyID},
      {"no key ID from an 11-character name",
       "SubscriptionKey_ABCDEFGHIJK.p8",
       key,
       {"--issuer-id", kIssuerID},
       "Apple Key ID (--key-id) is required; supply the documented flag/environment variable or run in an "
       "interactive terminal"},
      {"missing issuer ID",
       subscription,
       key,
       {},
       "Apple Issuer ID (--issuer-id) is required; supply the documented flag/environment variable or run in an "
       "interactive terminal"},
      {"issuer ID that is not a UUID",
       subscription,
       key,
       {"--issuer-id", "57246542-96fe-1a63-e053-0824d01107"},
       "Apple issuer ID must be a valid UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, as many rows use the same file name with other contents.
    TempDir dir;
    writeFile(dir.file(c.fileName), c.text);
    s.expectResolveAndConnections();
    // A refused row queues no PUT, so the fake has no answer prepared for an upload.
    if (c.error.empty()) {
      s.fake.expect("PUT", Fake::appPath() + "/store-connections/apple",
                    jsonResponse(connection("apple", "managed").dump()), [&](const FakeRequest& request) {
                      Json body = Json::parse(request.body);
                      EXPECT_EQ(body["key_id"], kKeyID);
                      EXPECT_EQ(body["issuer_id"], kIssuerID);
                      // The file's text must arrive unchanged: the comment line before the block
                      // and the padding newlines are part of the expected value.
                      EXPECT_EQ(body["private_key_pem"], c.text);
                    });
    }
    std::vector<std::string> args = {"setup", "apple", "--key-file", dir.file(c.fileName), "--no-input", "--yes"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto result = s.run(args);
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
    } else {
      EXPECT_EQ(result.status, 1);
      // Compares only from the last "Error: " on, so earlier output on stderr does not matter. If
      // that text is missing, rfind gives npos and substr throws, which also fails the test.
      EXPECT_EQ(result.err.substr(result.err.rfind("Error: ")), "Error: " + c.error + "\n");
    }
    expectNoKeyIn(result, key);
    // Verifying inside the loop ties an unmet expectation to the row named in the trace.
    s.fake.verify();
  }
}

TEST(SetupKeyFiles, AppleFilesThatCannotBeRead) {
  SetupFixture s;
  struct Case {
    std::string path, error;
  };
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang.
  ASSERT_EQ(::mkfifo(s.files.file("fifo.p8").c_str(), 0600), 0);
  // A directory, a FIFO and a path that does not exist: the first two exist but are not regular
  // files, and only the last gets the message about opening.
  std::vector<Case> cases = {
      {s.files.path(), kAppleTooLarge},
      {s.files.file("fifo.p8"), kAppleTooLarge},
      {s.files.file("missing.p8"), "could not open the credential file; check its path and permissions"},
  };
  for (const auto& c : cases) {
    s.expectResolveAndConnections();
    // With --json the error is a JSON object, and the comparison below covers the whole of stderr,
    // so no other text may appear there.
    auto result = s.run({"setup", "apple", "--key-file", c.path, "--issuer-id", kIssuerID, "--yes", "--json"});
    // A timeout here would mean that the binary waited on the FIFO instead of refusing it by its
    // kind.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.err, Json({{"error", c.error}}).dump() + "\n") << c.path;
  }
  s.fake.verify();
}

TEST(SetupKeyFiles, GoogleServiceAccountFileRules) {
  SetupFixture s;
  const std::string rsa = keys::rsa();
  const std::string kNotServiceAccount =
      "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
  std::string valid = keys::serviceAccountFile(rsa);
  struct Case {
    std::string name, file, error;
  };
  // The limit is 65536 bytes (64 * 1024), and JSON allows the trailing spaces, so size alone
  // separates the second row from the third. The last two rows keep the other members valid, so
  // their messages are about the private key and not the file's shape.
  std::vector<Case> cases = {
      {"a valid file", valid, ""},
      {"exactly 64 KiB", valid + std::string(65536 - valid.size(), ' '), ""},
      {"one byte more than 64 KiB", valid + std::string(65537 - valid.size(), ' '),
       "credential must be a regular file no larger than 64 KiB"},
      {"not JSON", "type = service_account\n", kNotServiceAccount},
      {"another token_uri", keys::serviceAccountFile(rsa, "qb@p.iam.gserviceaccount.com", "https://127.0.0.1/token"),
       kNotServiceAccount},
      {"line break in client_email", keys::serviceAccountFile(rsa, "qb@p.iam.gserviceaccount.com\nBcc: x@y"),
       kNotServiceAccount},
      {"an authorized-user file",
       keys::serviceAccountFile(rsa, "qb@p", "https://oauth2.googleapis.com/token", "authorized_user"),
       kNotServiceAccount},
      {"private key not PEM", keys::serviceAccountFile(keys::body(rsa)),
       "the Google service-account private key is invalid"},
      {"SEC 1 private key", keys::serviceAccountFile(keys::sec1P256()),
       "the Google service-account private key could not be parsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("key.json"), c.file);
    s.expectResolveAndConnections();
    if (c.error.empty()) {
      s.fake.expect("PUT", Fake::appPath() + "/store-connections/google",
                    jsonResponse(connection("google", "managed").dump()), [&](const FakeRequest& request) {
                      // The upload holds the file as a JSON object, not as a string. Comparing
                      // parsed values makes the padding spaces irrelevant.
                      EXPECT_EQ(Json::parse(request.body)["service_account_json"], Json::parse(c.file));
                    });
    }
    auto result = s.run({"setup", "google", "--service-account", dir.file("key.json"), "--yes"});
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.substr(result.err.rfind("Error: ")), "Error: " + c.error + "\n");
    }
    expectNoKeyIn(result, rsa);
    s.fake.verify();
  }
}

}  // namespace
}  // namespace quillbank::testing
