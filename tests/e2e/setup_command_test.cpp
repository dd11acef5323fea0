// `setup apple` and `setup google` from the binary: the confirmation at a terminal, and a refused
// upload whose answer echoes the key, which the error line never shows. The other cases of the
// command run in this process (tests/cli/commands/setup_test.cpp).
#include "e2e/setup_support.h"

namespace quillbank::testing {
namespace {

TEST(SetupCommand, ConfirmationIsAskedAtATerminalAndFailsClosed) {
  SetupFixture s;
  std::string key = keys::p256();
  // This name contains no key ID, so the runs below must get it from --key-id or from the prompt.
  std::string path = s.writeKey("key.p8", key);

  // --json without --yes cannot confirm; nothing is uploaded.
  s.expectResolveAndConnections();
  // Every value the import needs is given, so the lack of a confirmation is the only thing left to
  // stop it. No PUT is queued.
  auto result = s.run({"setup", "apple", "--json", "--key-file", path, "--issuer-id", kIssuerID, "--key-id", kKeyID});
  EXPECT_EQ(result.err,
            "{\"error\":\"review the plan, then run with --yes to apply it, or use an interactive terminal\"}\n");

  // At a terminal the issuer ID, the key ID (not in this file name) and the confirmation are asked.
  s.expectResolveAndConnections();
  // The typed lines answer the prompts in order: issuer ID, key ID, then "no" to the confirmation.
  // The refusal ends with status 1 and no upload.
  result = s.runAtTerminal({"setup", "apple", "--key-file", path}, std::string(kIssuerID) + "\n" + kKeyID + "\nno\n");
  EXPECT_EQ(result.status, 1);
  std::string all = result.all();
  for (const char* prompt : {"Apple Issuer ID (--issuer-id): ", "Apple Key ID (--key-id): ",
                             "Save this Apple credential to Demo app? [y/N]: "}) {
    EXPECT_NE(all.find(prompt), std::string::npos) << prompt << "\n" << all;
  }
  EXPECT_NE(result.err.find("Error: cancelled; no changes were applied\n"), std::string::npos) << result.err;

  s.expectResolveAndConnections();
  s.fake.expect("PUT", Fake::appPath() + "/store-connections/apple",
                jsonResponse(connection("apple", "managed").dump()));
  // With both IDs on the command line only the confirmation remains. The capitalised "Yes" is
  // accepted, although the prompt shows y/N.
  result =
      s.runAtTerminal({"setup", "apple", "--key-file", path, "--issuer-id", kIssuerID, "--key-id", kKeyID}, "Yes\n");
  EXPECT_EQ(result.status, 0) << result.all();
  expectNoKeyIn(result, key);
  s.fake.verify();
}

TEST(SetupCommand, AFailedImportUploadGivesTheServiceErrorAndNeverTheKey) {
  SetupFixture s;
  std::string key = keys::p256();
  std::string path = s.writeKey(std::string("AuthKey_") + kKeyID + ".p8", key);
  // The service refuses and echoes the key back in its answer.
  auto echo = [](const FakeRequest& request) { return jsonResponse(request.body, 400); };
  s.expectResolveAndConnections();
  // expectHandler takes a function that computes the answer, where fake.expect is given a ready
  // one.
  s.fake.server().expectHandler("PUT", Fake::appPath() + "/store-connections/apple", echo);
  auto result = s.run({"setup", "apple", "--key-file", path, "--issuer-id", kIssuerID, "--yes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: QuillBank rejected the input. Check the identifiers and credential format.\n"),
            std::string::npos)
      << result.err;
  // An imported key was not created by this run, so the "store key ... was created" notice of the
  // create path must not appear.
  EXPECT_EQ(result.err.find("store key"), std::string::npos);
  expectNoKeyIn(result, key);

  // The Google upload nests the private key inside an object, so the same echo tests another shape
  // of body.
  std::string file = keys::serviceAccountFile(keys::rsa());
  path = s.writeKey("key.json", file);
  s.expectResolveAndConnections();
  s.fake.server().expectHandler("PUT", Fake::appPath() + "/store-connections/google", echo);
  result = s.run({"setup", "google", "--service-account", path, "--yes", "--json"});
  EXPECT_EQ(result.err, "{\"error\":\"QuillBank rejected the input. Check the identifiers and credential format.\"}\n");
  expectNoKeyIn(result, keys::rsa());

  // A 200 answer that is not a connection: the invalid-response message, still without the key.
  s.expectResolveAndConnections();
  // The added "[" is never closed, so the answer is not valid JSON although its status reports
  // success. It still contains the key, which an error quoting the answer would reveal.
  s.fake.server().expectHandler("PUT", Fake::appPath() + "/store-connections/google",
                                [](const FakeRequest& request) { return jsonResponse("[" + request.body); });
  result = s.run({"setup", "google", "--service-account", path, "--yes"});
  EXPECT_EQ(result.status, 1);
  expectNoKeyIn(result, keys::rsa());
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
