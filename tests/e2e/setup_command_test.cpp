// `setup apple` and `setup google` from the binary: the existing-connection check, the plan, the
// heading, confirmations, the upload and its result, and the paths not offered by this build.
#include "e2e/setup_support.h"

namespace quillbank::testing {
namespace {

// Runs setup apple and setup google against the QuillBank fake alone and checks output, errors and
// the uploaded body. The tests follow the command's own order: count the arguments, resolve the
// project and app, read the store connections, then stop at a managed connection, print a plan, or
// import a key file after confirmation. Each run consumes the requests queued for it, so a test
// with several runs queues them again every time. Where a run must stop early, the later requests
// are simply not queued. Runs that read a key also check that its text is absent from the output.
const std::string kAppleImportSteps[] = {"Validate the local credential file",
                                         "Save encrypted credential to QuillBank"};

// Builds the expected --dry-run document for the default fake app. Only platform, steps and rotate
// vary; the steps differ between importing a file and creating a credential.
Json planDocument(const std::string& platform, std::vector<std::string> steps, bool rotate) {
  return Json{
      {"app", Fake::app()},   {"note", "Notifications are a separate store setup step. No store requests were made."},
      {"platform", platform}, {"rotate", rotate},
      {"status", "plan"},     {"steps", steps}};
}

TEST(SetupCommand, AManagedConnectionIsLeftUnchanged) {
  SetupFixture s;
  Json managed = connection("apple", "managed");
  // The compact dump plus a newline must equal stdout byte for byte, so field names, order and the
  // hint in next are all fixed here.
  Json unchanged{{"app", Fake::kAppID},
                 {"connection", managed},
                 {"next", "Use --rotate only when you want to replace this credential."},
                 {"status", "unchanged"}};
  // The key file does not exist: with a managed connection it is never opened.
  std::string missing = s.files.file("SubscriptionKey_ABCDEFGHIJ.p8");
  // The same answer is expected with --dry-run, with a key file and with an explicit app ID, which
  // shows that the managed connection is looked at before the plan and before the other inputs.
  std::vector<std::vector<std::string>> variants = {
      {"setup", "apple", "--json"},
      {"setup", "apple", "--json", "--dry-run"},
      {"setup", "apple", "--json", "--key-file", missing, "--issuer-id", kIssuerID},
      {"setup", "apple", Fake::kAppID, "--json", "--no-input"},
  };
  for (const auto& args : variants) {
    // The Google connection comes first and is managed too, so the program must choose by platform
    // and not take the first managed entry.
    s.expectResolveAndConnections(Json::array({connection("google", "managed"), managed}));
    auto result = s.run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, unchanged.dump() + "\n");
    EXPECT_EQ(result.err, "");
  }

  s.expectResolveAndConnections(Json::array({connection("google", "managed")}));
  auto result = s.run({"setup", "google", "--service-account", s.files.file("missing.json")});
  // A fatal assertion, because parsing the empty output of a failed run would throw and hide the
  // error text.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["status"], "unchanged");
  EXPECT_EQ(Json::parse(result.out)["connection"], connection("google", "managed"));
  EXPECT_EQ(result.err, "");
  s.fake.verify();
}

TEST(SetupCommand, OtherSourcesAndOtherPlatformsDoNotStopSetup) {
  SetupFixture s;
  // None of the three entries stops setup for Apple: "legacy" is another source, the second
  // belongs to Google, and "Managed" differs in case from the exact value "managed".
  s.expectResolveAndConnections(
      Json::array({connection("apple", "legacy"), connection("google", "managed"), connection("apple", "Managed")}));
  auto result = s.run({"setup", "apple", "--dry-run", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["status"], "plan");

  // With --rotate a managed connection does not stop setup either; the plan only shows the flag.
  s.expectResolveAndConnections(Json::array({connection("google", "managed")}));
  result = s.run({"setup", "google", "--dry-run", "--rotate", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Without --service-account the plan lists the five steps of the create path, and rotate is
  // true. Neither Google nor the key upload is contacted for it.
  EXPECT_EQ(Json::parse(result.out),
            planDocument("google",
                         {"Sign in to Google with a Desktop OAuth client",
                          "Enable IAM and Android Publisher APIs in the selected Cloud project",
                          "Create or reuse this app's service account", "Grant Play access only to this package",
                          "Create a service-account key and save it to QuillBank"},
                         true));
  s.fake.verify();
}

TEST(SetupCommand, DryRunRendersThePlanWithoutOpeningTheFile) {
  SetupFixture s;
  s.expectResolveAndConnections();
  auto result = s.run({"setup", "apple", "--dry-run"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string app = Fake::kAppID;
  // The text is compared literally to fix the two-space indent and the field order people see. No
  // key file is given, so these are the three steps for creating an Apple credential.
  EXPECT_EQ(result.out,
            "{\n"
            "  \"app\": {\n"
            "    \"id\": \"" +
                app +
                "\",\n"
                "    \"name\": \"Demo app\",\n"
                "    \"appleBundleId\": \"com.example.demo\",\n"
                "    \"googlePackageName\": \"com.example.demo\"\n"
                "  },\n"
                "  \"note\": \"Notifications are a separate store setup step. No store requests were made.\",\n"
                "  \"platform\": \"apple\",\n"
                "  \"rotate\": false,\n"
                "  \"status\": \"plan\",\n"
                "  \"steps\": [\n"
                "    \"Sign in to the store on this computer\",\n"
                "    \"Create the app's store credential\",\n"
                "    \"Save encrypted credential to QuillBank\"\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(result.err, "");

  // The first path names no existing file and the second is a directory. Opening either as a key
  // would fail, so success shows that a dry run leaves the path alone.
  for (const auto& args :
       {std::vector<std::string>{"setup", "apple", "--dry-run", "--key-file", s.files.file("no.p8")},
        std::vector<std::string>{"setup", "google", "--dry-run", "--service-account", s.files.path()}}) {
    s.expectResolveAndConnections();
    result = s.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // args[1] is the platform word of the command. The two import steps are the same for both
    // stores, so the Apple list serves for Google as well.
    EXPECT_EQ(Json::parse(result.out),
              planDocument(args[1], {std::begin(kAppleImportSteps), std::end(kAppleImportSteps)}, false));
  }
  s.fake.verify();
}

TEST(SetupCommand, DryRunStillNeedsTheServiceAndTheRightApp) {
  SetupFixture s;
  // Not an owner or admin: refused after the project list, before anything else.
  s.fake.expectProjects(Json::array({Fake::project(Fake::kProjectID, "Demo project", "member")}));
  auto result = s.run({"setup", "apple", "--dry-run"});
  EXPECT_EQ(result.err, "Error: this operation requires a project owner or admin; no store resources were changed\n");

  // An app without a Google package name cannot be connected to Google Play.
  s.fake.expectResolveApp(Json::array({Fake::app(Fake::kAppID, "Demo app", "com.example.demo", "")}));
  result = s.run({"setup", "google", Fake::kAppID, "--dry-run"});
  EXPECT_EQ(result.err, "Error: add this app's Google package name in App settings first\n");

  // Without an app argument only the apps with an Apple bundle ID are candidates.
  const char* other = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  const char* third = "c0ffee00-1234-4abc-8def-0123456789ab";
  // One and Three have an empty Apple bundle ID, which leaves a single candidate of the three. It
  // can therefore be picked without a terminal and without an app argument.
  s.fake.expectResolveApp(Json::array(
      {Fake::app(other, "One", "", "com.one"), Fake::app(Fake::kAppID), Fake::app(third, "Three", "", "com.three")}));
  // expectResolveApp ends at the app, so the request for its connections is queued by hand.
  s.fake.expect("GET", Fake::appPath() + "/store-connections", jsonResponse(R"({"storeConnections":[]})"));
  result = s.run({"setup", "apple", "--dry-run", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["app"]["id"], Fake::kAppID);
  s.fake.verify();
}

TEST(SetupCommand, MoreThanOneArgumentIsRefusedFirst) {
  SetupFixture s;
  auto result = s.run({"setup", "google", Fake::kAppID, "extra"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: accepts at most 1 arg(s), received 2\n");
  EXPECT_EQ(result.out, "");
  // The empty request list shows that the argument count is checked before anything is sent.
  EXPECT_TRUE(s.fake.server().received().empty());
}

TEST(SetupCommand, ImportsAnAppleKeyAndSavesIt) {
  SetupFixture s;
  std::string key = keys::p256();
  // No --key-id is passed below, so the program has to take the key ID from this file name.
  std::string path = s.writeKey(std::string("SubscriptionKey_") + kKeyID + ".p8", key);
  Json saved = connection("apple", "managed");
  // A connection from another source does not count as managed, so the upload goes ahead without
  // --rotate.
  s.expectResolveAndConnections(Json::array({connection("apple", "legacy")}));
  // Capturing by reference works because the handler is called during s.run, while key is still in
  // scope.
  s.fake.expect(
      "PUT", Fake::appPath() + "/store-connections/apple", jsonResponse(saved.dump()), [&](const FakeRequest& request) {
        // Comparing the dumped text fixes the exact body, including that no further field is sent.
        EXPECT_EQ(request.body, Json({{"issuer_id", kIssuerID}, {"key_id", kKeyID}, {"private_key_pem", key}}).dump());
      });
  auto result = s.run({"setup", "apple", "--key-file", path, "--issuer-id", kIssuerID, "--yes"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out),
            (Json{{"app", Fake::kAppID},
                  {"connection", saved},
                  {"next",
                   "Return to Integrations in the dashboard to check notifications and test a purchase. Store "
                   "permissions have not been verified by a live purchase."},
                  {"status", "credential_saved"}}));
  // With --yes the heading and the numbered steps are printed but no question is. The text goes to
  // stderr, which leaves stdout holding just the JSON result.
  EXPECT_EQ(result.err, std::string("\nDemo app · apple\nQuillBank project: ") + Fake::kProjectID +
                            "\nServer: " + s.fake.origin() +
                            "\n  1. Validate the local credential file\n  2. Save encrypted credential to QuillBank\n");
  expectNoKeyIn(result, key);
  s.fake.verify();
}

TEST(SetupCommand, ImportsAGoogleKeyFileAsAnObject) {
  SetupFixture s;
  std::string file = keys::serviceAccountFile(keys::rsa());
  std::string path = s.writeKey("key.json", file);
  // The third value contains a non-ASCII ellipsis, which must pass through to the printed
  // connection unchanged.
  Json saved = connection("google", "managed", "qb-app@…");
  s.expectResolveAndConnections();
  s.fake.expect("PUT", Fake::appPath() + "/store-connections/google", jsonResponse(saved.dump()),
                [&](const FakeRequest& request) {
                  Json body = Json::parse(request.body);
                  // The inner parentheses keep the commas between the braces from being read as
                  // separate macro arguments.
                  EXPECT_EQ(body, (Json{{"service_account_json", Json::parse(file)}}));
                  // Sending the file's text as a JSON string would carry the same data in the
                  // wrong shape; the service expects the parsed object.
                  EXPECT_TRUE(body["service_account_json"].is_object());
                });
  auto result = s.run({"setup", "google", Fake::kAppID, "--service-account", path, "--yes", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["connection"], saved);
  EXPECT_EQ(Json::parse(result.out)["status"], "credential_saved");
  EXPECT_EQ(result.err, "");  // --json: no heading, no steps
  expectNoKeyIn(result, keys::rsa());
  s.fake.verify();
}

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

TEST(SetupCommand, GoogleCreatePathNeedsTheCloudProjectWithoutATerminal) {
  SetupFixture s;
  s.expectResolveAndConnections();
  // Without a terminal the Google create path stops at its first value, the Cloud project.
  auto result = s.run({"setup", "google", "--yes", "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Google Cloud project ID is required"), std::string::npos) << result.err;
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
