// `setup apple` and `setup google`: their options as parsed, and runs in this process against the
// scripted QuillBank service: the existing-connection check, the plan, the heading, the import paths
// and their key-file rules. The create paths' runs are in tests/cli/setup/.
#include "cli/commands/setup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/setup/setup_in_process.h"
#include "fakes/error_of.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::cli {
namespace {

using Json = nlohmann::ordered_json;
using testing::errorOf;
using testing::FakeRequest;
using testing::jsonResponse;
using testing::TempDir;
using Fake = testing::QuillBankFake;
namespace keys = testing::keys;

// Covers the setup command from its arguments to the credential upload. One table checks how
// arguments become options, and the SetupRuns tests send whole commands through a SetupInProcess
// fixture that holds the fake service and the local files. A run resolves the app, reads its store
// connections, and then ends as unchanged, prints a plan, or checks a credential file and uploads
// it with a PUT. One fixture often serves several runs in a test, so the requests are scripted
// again before each run.
constexpr const char* kIssuerID = "57246542-96fe-1a63-e053-0824d011072a";
// Ten characters, the length the key ID rule asks for. Tests place it in a file name as well as in
// --key-id, so the uploaded value can be compared with one constant whichever way it was given.
constexpr const char* kKeyID = "2X9R4HXF34";

// One row of the parser table. The whole SetupOptions value is compared, so an option that a row
// doesn't name must still hold its default; a flag that leaks into another field fails the row.
struct ParseCase {
  std::string name;
  std::string platform;
  std::vector<std::string> args;
  SetupOptions parsed;  // when `error` is empty
  std::string error;
};

TEST(SetupCommands, ParseTheirOptions) {
  std::vector<ParseCase> cases = {
      {"no argument", "apple", {}, {.platform = "apple"}, ""},
      {"the app ID", "google", {"app-1"}, {.platform = "google", .appID = "app-1"}, ""},
      {"every apple flag",
       "apple",
       {"app-1", "--dry-run", "--rotate", "--sms", "--key-file", "k.p8", "--issuer-id", "iss", "--key-id", "kid",
        "--apple-id", "a@b.example", "--team-id", "42", "--phone-number", "+1 555"},
       {.platform = "apple",
        .appID = "app-1",
        .dryRun = true,
        .rotate = true,
        .sms = true,
        .keyFile = "k.p8",
        .issuerID = "iss",
        .keyID = "kid",
        .appleID = "a@b.example",
        .teamID = "42",
        .phone = "+1 555"},
       ""},
      {"every google flag",
       "google",
       {"--dry-run", "--rotate", "--service-account", "sa.json", "--cloud-project", "proj", "--developer-account",
        "dev", "--oauth-client", "c.json"},
       {.platform = "google",
        .dryRun = true,
        .rotate = true,
        .serviceAccount = "sa.json",
        .cloudProject = "proj",
        .developer = "dev",
        .oauthClient = "c.json"},
       ""},
      // More than one argument is refused before anything runs.
      {"two arguments to apple", "apple", {"a", "b"}, {}, "accepts at most 1 arg(s), received 2"},
      {"two arguments to google", "google", {Fake::kAppID, "extra"}, {}, "accepts at most 1 arg(s), received 2"},
      {"an Apple flag on google", "google", {"--key-file", "k.p8"}, {}, "unknown flag: --key-file"},
      {"a Google flag on apple", "apple", {"--service-account", "sa.json"}, {}, "unknown flag: --service-account"},
      {"a flag without its value", "apple", {"--team-id"}, {}, "flag needs an argument: --team-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream help;
    // Stays empty until the handler runs, which tells a refusal apart from a run whose options are
    // all defaults.
    std::optional<SetupOptions> parsed;
    auto cmd = newSetupCommand(c.platform, [&](const SetupOptions& options) { parsed = options; });
    EXPECT_EQ(errorOf([&] { cmd->execute(c.args, help); }), c.error);
    if (c.error.empty()) {
      // A fatal assertion, because the next line dereferences the optional.
      ASSERT_TRUE(parsed);
      EXPECT_TRUE(*parsed == c.parsed);
    } else {
      EXPECT_FALSE(parsed) << "ran after a refusal";
    }
  }
}

// The plan for an import is the same on both platforms, so a single list serves --key-file on
// apple and --service-account on google.
const std::vector<std::string> kImportSteps = {"Validate the local credential file",
                                               "Save encrypted credential to QuillBank"};

// Builds the expected --dry-run document for the fake's default app. Only the platform, the steps
// and the rotate flag vary between plans; the note and the status are fixed.
Json planDocument(const std::string& platform, std::vector<std::string> steps, bool rotate) {
  return Json{
      {"app", Fake::app()},   {"note", "Notifications are a separate store setup step. No store requests were made."},
      {"platform", platform}, {"rotate", rotate},
      {"status", "plan"},     {"steps", steps}};
}

TEST(SetupRuns, AManagedConnectionIsLeftUnchanged) {
  SetupInProcess s;
  Json managed = connection("apple", "managed");
  // ordered_json keeps members in the order written here, and the text of dump() is compared
  // below, so the order of the keys is part of what is checked.
  Json unchanged{{"app", Fake::kAppID},
                 {"connection", managed},
                 {"next", "Use --rotate only when you want to replace this credential."},
                 {"status", "unchanged"}};
  // The key file does not exist: with a managed connection it is never opened.
  std::string missing = s.files.file("SubscriptionKey_ABCDEFGHIJ.p8");
  struct Variant {
    std::vector<std::string> args;
    Globals globals;
  };
  // None of these arguments gets past the connection check: even --dry-run reports `unchanged` and
  // not `plan`, which shows that the check comes before the plan is made. The google connection
  // listed first must be passed over to reach the apple one.
  std::vector<Variant> variants = {
      {{}, {.json = true}},
      {{"--dry-run"}, {.json = true}},
      {{"--key-file", missing, "--issuer-id", kIssuerID}, {.json = true}},
      {{Fake::kAppID}, {.json = true, .noInput = true}},
  };
  for (const auto& v : variants) {
    s.expectResolveAndConnections(Json::array({connection("google", "managed"), managed}));
    auto result = s.run("apple", v.args, v.globals);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.out, unchanged.dump() + "\n");
    EXPECT_EQ(result.err, "");
  }

  s.expectResolveAndConnections(Json::array({connection("google", "managed")}));
  // Runs without --json, and the result is still JSON on standard output. Standard error stays
  // empty because the heading belongs to a setup that goes ahead.
  auto result = s.run("google", {"--service-account", s.files.file("missing.json")});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Json::parse(result.out)["status"], "unchanged");
  EXPECT_EQ(Json::parse(result.out)["connection"], connection("google", "managed"));
  EXPECT_EQ(result.err, "");
  s.fake.verify();
}

TEST(SetupRuns, OtherSourcesAndOtherPlatformsDoNotStopSetup) {
  SetupInProcess s;
  // Each entry misses by one detail: the first has another source, the second another platform,
  // and the third differs only in the capital M. Setup goes on to the plan, so both values have to
  // match exactly.
  s.expectResolveAndConnections(
      Json::array({connection("apple", "legacy"), connection("google", "managed"), connection("apple", "Managed")}));
  auto result = s.run("apple", {"--dry-run"}, {.json = true});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Json::parse(result.out)["status"], "plan");

  // With --rotate a managed connection does not stop setup either; the plan only shows the flag.
  s.expectResolveAndConnections(Json::array({connection("google", "managed")}));
  result = s.run("google", {"--dry-run", "--rotate"}, {.json = true});
  ASSERT_EQ(result.error, "");
  // With no --service-account the plan lists the five steps of the create path, not the two import
  // steps. The last argument is the rotate flag as the plan must show it.
  EXPECT_EQ(Json::parse(result.out),
            planDocument("google",
                         {"Sign in to Google with a Desktop OAuth client",
                          "Enable IAM and Android Publisher APIs in the selected Cloud project",
                          "Create or reuse this app's service account", "Grant Play access only to this package",
                          "Create a service-account key and save it to QuillBank"},
                         true));
  s.fake.verify();
}

TEST(SetupRuns, DryRunRendersThePlanWithoutOpeningTheFile) {
  SetupInProcess s;
  s.expectResolveAndConnections();
  auto result = s.run("apple", {"--dry-run"});
  ASSERT_EQ(result.error, "");
  std::string app = Fake::kAppID;
  // Compared as text to pin the layout used without --json: two-space indentation, and the keys in
  // this order. With no key file given, the steps are those of the apple create path.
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

  struct Variant {
    std::string platform;
    std::vector<std::string> args;
  };
  // The flag alone selects the import steps. Neither path could be read as a credential, one being
  // a file that was not written and the other the directory itself, yet both runs give a plan
  // without an error.
  for (const auto& v : {Variant{"apple", {"--dry-run", "--key-file", s.files.file("no.p8")}},
                        Variant{"google", {"--dry-run", "--service-account", s.files.path()}}}) {
    s.expectResolveAndConnections();
    result = s.run(v.platform, v.args);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(Json::parse(result.out), planDocument(v.platform, kImportSteps, false));
  }
  s.fake.verify();
}

TEST(SetupRuns, DryRunStillNeedsTheServiceAndTheRightApp) {
  SetupInProcess s;
  // Not an owner or admin: refused after the project list, before anything else.
  s.fake.expectProjects(Json::array({Fake::project(Fake::kProjectID, "Demo project", "member")}));
  auto result = s.run("apple", {"--dry-run"});
  EXPECT_EQ(result.error, "this operation requires a project owner or admin; no store resources were changed");

  // An app without a Google package name cannot be connected to Google Play.
  s.fake.expectResolveApp(Json::array({Fake::app(Fake::kAppID, "Demo app", "com.example.demo", "")}));
  result = s.run("google", {Fake::kAppID, "--dry-run"});
  EXPECT_EQ(result.error, "add this app's Google package name in App settings first");

  // Without an app argument only the apps with an Apple bundle ID are candidates.
  const char* other = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  const char* third = "c0ffee00-1234-4abc-8def-0123456789ab";
  // Three apps with no app argument would be ambiguous, but the first and third have an empty
  // bundle ID. That leaves kAppID as the only candidate for apple, and the run picks it without
  // asking.
  s.fake.expectResolveApp(Json::array(
      {Fake::app(other, "One", "", "com.one"), Fake::app(Fake::kAppID), Fake::app(third, "Three", "", "com.three")}));
  s.fake.expect("GET", Fake::appPath() + "/store-connections", jsonResponse(R"({"storeConnections":[]})"));
  result = s.run("apple", {"--dry-run"}, {.json = true});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Json::parse(result.out)["app"]["id"], Fake::kAppID);
  s.fake.verify();
}

TEST(SetupRuns, ImportsAnAppleKeyAndSavesIt) {
  SetupInProcess s;
  std::string key = keys::p256();
  // The key ID is passed only through the file name here: SubscriptionKey_2X9R4HXF34.p8 must yield
  // 2X9R4HXF34 in the request body.
  std::string path = s.writeKey(std::string("SubscriptionKey_") + kKeyID + ".p8", key);
  Json saved = connection("apple", "managed");
  // A legacy connection is already there, and the import replaces it without --rotate.
  s.expectResolveAndConnections(Json::array({connection("apple", "legacy")}));
  s.fake.expect(
      "PUT", Fake::appPath() + "/store-connections/apple", jsonResponse(saved.dump()), [&](const FakeRequest& request) {
        // The body is compared as text, so the order of its three members counts, and the PEM must
        // arrive exactly as it was in the file.
        EXPECT_EQ(request.body, Json({{"issuer_id", kIssuerID}, {"key_id", kKeyID}, {"private_key_pem", key}}).dump());
      });
  auto result = s.run("apple", {"--key-file", path, "--issuer-id", kIssuerID}, {.yes = true});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Json::parse(result.out),
            (Json{{"app", Fake::kAppID},
                  {"connection", saved},
                  {"next",
                   "Return to Integrations in the dashboard to check notifications and test a purchase. Store "
                   "permissions have not been verified by a live purchase."},
                  {"status", "credential_saved"}}));
  // The heading and the numbered steps go to standard error, which keeps standard output a single
  // JSON document that a script can parse.
  EXPECT_EQ(result.err, std::string("\nDemo app · apple\nQuillBank project: ") + Fake::kProjectID +
                            "\nServer: " + s.fake.origin() +
                            "\n  1. Validate the local credential file\n  2. Save encrypted credential to QuillBank\n");
  expectNoKeyIn(result, key);
  s.fake.verify();
}

TEST(SetupRuns, ImportsAGoogleKeyFileAsAnObject) {
  SetupInProcess s;
  std::string file = keys::serviceAccountFile(keys::rsa());
  std::string path = s.writeKey("key.json", file);
  Json saved = connection("google", "managed", "qb-app@…");
  s.expectResolveAndConnections();
  s.fake.expect("PUT", Fake::appPath() + "/store-connections/google", jsonResponse(saved.dump()),
                [&](const FakeRequest& request) {
                  // Parsed before comparing, so the layout of the uploaded JSON is free. The
                  // credential has to be nested as an object; a string holding the file's text
                  // would fail both checks.
                  Json body = Json::parse(request.body);
                  EXPECT_EQ(body, (Json{{"service_account_json", Json::parse(file)}}));
                  EXPECT_TRUE(body["service_account_json"].is_object());
                });
  auto result = s.run("google", {Fake::kAppID, "--service-account", path}, {.json = true, .yes = true});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Json::parse(result.out)["connection"], saved);
  EXPECT_EQ(Json::parse(result.out)["status"], "credential_saved");
  EXPECT_EQ(result.err, "");  // --json: no heading, no steps
  expectNoKeyIn(result, keys::rsa());
  s.fake.verify();
}

const std::string kNoPem = "the .p8 file must contain a PEM-encoded P-256 private key";
const std::string kAppleTooLarge = "credential must be a regular file no larger than 16 KiB";
const std::string kWrongKeyID = "apple Key ID must have 10 characters";

// One key file with its name, its content and the flags that go with it. The name matters as much
// as the text, since a key ID can be taken from it when --key-id is absent.
struct AppleCase {
  std::string name;
  std::string fileName;
  std::string text;
  std::vector<std::string> flags;  // besides --key-file
  std::string error;               // empty: the key is saved
};

// A refused file is never uploaded, and no message carries the key.
TEST(SetupRuns, AppleKeyFileRules) {
  SetupInProcess s;
  const std::string key = keys::p256();
  const std::string subscription = std::string("SubscriptionKey_") + kKeyID + ".p8";
  const std::vector<std::string> ids = {"--issuer-id", kIssuerID, "--key-id", kKeyID};
  // Fills the file up to 16 KiB with line breaks: the padding is 16384 minus the key's length, so
  // the total is exactly 16384 bytes and still accepted. One more line break makes 16385, which is
  // refused. Blank lines after the block do no harm, unlike a second PEM block.
  std::string padded = key + std::string(16384 - key.size(), '\n');
  // Some rows isolate a single rule. `ABCDE GHIJ` has ten characters, so it is the space that is
  // refused and not the length. An 11-character name part yields no key ID at all instead of a
  // shortened one, so the run asks for --key-id. The bad issuer ID ends in a group of 10 digits
  // where a UUID has 12.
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
    // A fresh directory for each row, as many rows reuse the name key.p8.
    TempDir dir;
    testing::writeFile(dir.file(c.fileName), c.text);
    s.expectResolveAndConnections();
    // The upload is scripted only for rows that expect success; a refused file has no PUT to
    // answer it.
    if (c.error.empty()) {
      s.fake.expect("PUT", Fake::appPath() + "/store-connections/apple",
                    jsonResponse(connection("apple", "managed").dump()), [&](const FakeRequest& request) {
                      Json body = Json::parse(request.body);
                      EXPECT_EQ(body["key_id"], kKeyID);
                      EXPECT_EQ(body["issuer_id"], kIssuerID);
                      // The file is sent whole and not cut down to its PEM block: the comment line
                      // before the key and the padding of the 16 KiB row are both uploaded as they
                      // stand.
                      EXPECT_EQ(body["private_key_pem"], c.text);
                    });
    }
    std::vector<std::string> args = {"--key-file", dir.file(c.fileName)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // With noInput a missing issuer or key ID ends in an error that names the flag, where a
    // terminal session could ask for it. The yes option keeps the accepted rows from needing a
    // confirmation.
    auto result = s.run("apple", args, {.noInput = true, .yes = true});
    EXPECT_EQ(result.error, c.error);
    expectNoKeyIn(result, key);
    s.fake.verify();
  }
}

TEST(SetupRuns, GoogleServiceAccountFileRules) {
  SetupInProcess s;
  const std::string rsa = keys::rsa();
  // One message serves several refusals: text that isn't JSON, another token_uri, a line break in
  // client_email, and a file of another type. Faults in the private key itself have messages of
  // their own.
  const std::string kNotServiceAccount =
      "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
  std::string valid = keys::serviceAccountFile(rsa);
  struct Case {
    std::string name, file, error;
  };
  // The size rows pad with spaces, which JSON allows after the document, so only the length
  // changes: 65536 bytes in total is accepted and 65537 is refused. The token_uri row differs from
  // a valid file only in that address, so a key pointing at another token server is turned down
  // before any upload.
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
    testing::writeFile(dir.file("key.json"), c.file);
    s.expectResolveAndConnections();
    if (c.error.empty()) {
      s.fake.expect("PUT", Fake::appPath() + "/store-connections/google",
                    jsonResponse(connection("google", "managed").dump()), [&](const FakeRequest& request) {
                      // Both sides are parsed first, so the trailing spaces of the 64 KiB row play
                      // no part in the comparison.
                      EXPECT_EQ(Json::parse(request.body)["service_account_json"], Json::parse(c.file));
                    });
    }
    auto result = s.run("google", {"--service-account", dir.file("key.json")}, {.yes = true});
    EXPECT_EQ(result.error, c.error);
    expectNoKeyIn(result, rsa);
    s.fake.verify();
  }
}

TEST(SetupRuns, GoogleCreatePathNeedsTheCloudProjectWithoutATerminal) {
  SetupInProcess s;
  s.expectResolveAndConnections();
  // Without a terminal the Google create path stops at its first value, the Cloud project.
  auto result = s.run("google", {}, {.json = true, .yes = true});
  // Looks for the start of the message only, and prints the whole error if it isn't found. No
  // request is scripted beyond the app and its connections, since the missing project ID stops the
  // run there.
  EXPECT_NE(result.error.find("Google Cloud project ID is required"), std::string::npos) << result.error;
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
