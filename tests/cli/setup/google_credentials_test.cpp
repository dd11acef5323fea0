// `setup google` without a key file, in this process: provisioning against the Google fake with an
// access token handed over by the factory, and the refusals of the default sign-in (from the
// environment) before any Google request.
#include "cli/setup/google_credentials.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "cli/setup/setup_in_process.h"
#include "fakes/google_fake.h"
#include "google/settings.h"
#include "google/token_source.h"

namespace quillbank::cli {
namespace {

using Fake = testing::QuillBankFake;
using testing::GoogleFake;
using Json = nlohmann::ordered_json;

constexpr const char* kConsoleURL = "https://play.google.com/console/u/0/developers/4975136220145678123/app-list";

struct GoogleInProcess : SetupInProcess {
  GoogleFake google;
  std::string email = GoogleFake::accountEmail(Fake::kAppID);
  std::string key = GoogleFake::keyFile(email);

  // The Google access of the fake's token, as the default factory builds it from
  // QUILLBANK_GOOGLE_ACCESS_TOKEN and QUILLBANK_GOOGLE_API_URL.
  StoreClients fakeGoogle() {
    return {noStores().apple,
            [this](const platform::Context&, const std::string&, Console&, const Console::SecretSink& addSecret) {
              addSecret(GoogleFake::kAccessToken);
              return GoogleAccess{std::make_shared<google::StaticTokenSource>(GoogleFake::kAccessToken),
                                  google::settingsForOrigin(google.origin()), addSecret};
            }};
  }

  // The final PUT, which must carry the key file exactly as Google gave it.
  void expectSave() {
    fake.expect("PUT", Fake::appPath() + "/store-connections/google",
                testing::jsonResponse(connection("google", "managed", "quillbank-…").dump()),
                [this](const testing::FakeRequest& request) {
                  EXPECT_EQ(Json::parse(request.body)["service_account_json"], Json::parse(key));
                });
  }

  void verify(const SetupResult& result) {
    fake.verify();
    google.server().verify();
    for (const char* secret :
         {GoogleFake::kClientSecret, GoogleFake::kAccessToken, GoogleFake::kRefreshToken, GoogleFake::kCode}) {
      EXPECT_EQ(result.all().find(secret), std::string::npos) << "leaked " << secret << ":\n" << result.all();
    }
    expectNoKeyIn(result, Json::parse(key)["private_key"].get<std::string>());
  }
};

TEST(GoogleCreate, ExistingAccountAndGrantAreReusedAndANarrowGrantIsWidened) {
  GoogleInProcess s;
  s.expectResolveAndConnections();
  s.google.expectEnable();
  s.google.expectAccount(Fake::kAppID, true);
  std::string grant = "developers/4975136220145678123/users/" + s.email + "/grants/" + Fake::kPackageName;
  s.google.expectUsers(Json::array(
      {{{"email", "someone@example.com"}},
       {{"email", "QuillBank-" + s.email.substr(10)},
        {"developerAccountPermissions", {"CAN_MANAGE_ORDERS_GLOBAL"}},
        {"grants",
         {{{"name", grant}, {"packageName", Fake::kPackageName}, {"appLevelPermissions", {"CAN_MANAGE_ORDERS"}}}}}}}));
  s.google.expectPatchGrant(grant, Json{"CAN_MANAGE_ORDERS", "CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA"});
  s.google.expectKey(s.email, s.key);
  s.expectSave();
  auto result =
      s.run("google", {Fake::kAppID, "--cloud-project", GoogleFake::kProject, "--developer-account", kConsoleURL},
            {.json = true, .yes = true}, s.fakeGoogle());
  ASSERT_EQ(result.error, "");
  Json document = Json::parse(result.out);
  EXPECT_EQ(document["status"], "credential_saved");
  EXPECT_EQ(document["app"], Fake::kAppID);
  EXPECT_EQ(result.err, "");
  s.verify(result);
}

TEST(GoogleCreate, RefusalsBeforeAnyGoogleRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    std::string clientFile;
    std::string message;
    Globals globals = {.yes = true};
  };
  std::vector<Case> cases = {
      {"display name",
       {"--cloud-project", "My Project"},
       {},
       "",
       "use a Google Cloud project ID, such as my-project-123, not its display name or project number"},
      {"31 characters",
       {"--cloud-project", "a23456789012345678901234567890b"},
       {},
       "",
       "use a Google Cloud project ID"},
      {"developer",
       {"--developer-account", "12345678901234"},
       {},
       "",
       "couldn't find a Play developer account ID in \"12345678901234\""},
      {"no client", {}, {}, "", "google browser sign-in needs a Desktop app OAuth client. Pass --oauth-client"},
      {"no terminal",
       {},
       {{"QUILLBANK_GOOGLE_CLIENT_ID", "id"}},
       "",
       "google browser sign-in requires an interactive terminal; for automation supply QUILLBANK_GOOGLE_ACCESS_TOKEN",
       {.noInput = true, .yes = true}},
      {"web client",
       {},
       {},
       R"({"web":{"client_id":"x","client_secret":"y"}})",
       "--oauth-client must be a Google Desktop app OAuth client JSON file"},
      {"api url",
       {},
       {{"QUILLBANK_GOOGLE_API_URL", "http://example.com:8080"}, {"QUILLBANK_GOOGLE_ACCESS_TOKEN", "t"}},
       "",
       "QUILLBANK_GOOGLE_API_URL requires HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleInProcess s;
    s.expectResolveAndConnections();
    std::vector<std::string> args = {Fake::kAppID, "--cloud-project", GoogleFake::kProject, "--developer-account",
                                     GoogleFake::kDeveloperID};
    // Later flags win: the case's own values replace the defaults above.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    if (!c.clientFile.empty()) {
      args.push_back("--oauth-client");
      args.push_back(s.writeKey("client.json", c.clientFile));
    }
    // The default sign-in reads these; none is set unless the case sets it.
    std::map<std::string, std::string> env = {{"QUILLBANK_GOOGLE_API_URL", s.google.origin()},
                                              {"QUILLBANK_GOOGLE_ACCESS_TOKEN", ""},
                                              {"QUILLBANK_GOOGLE_CLIENT_ID", ""},
                                              {"QUILLBANK_GOOGLE_CLIENT_SECRET", ""}};
    for (const auto& [name, value] : c.env) env[name] = value;
    std::vector<std::unique_ptr<ScopedEnvironment>> scoped;
    for (const auto& [name, value] : env) scoped.push_back(std::make_unique<ScopedEnvironment>(name.c_str(), value));
    auto result = s.run("google", args, c.globals, defaultStoreClients());
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_TRUE(s.google.server().received().empty());
    s.fake.verify();
  }
}

}  // namespace
}  // namespace quillbank::cli
