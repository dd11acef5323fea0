// `setup apple` without a key file, in this process: the Apple client comes from a factory bound to
// the Apple fake (or the default one, reading the addresses from the environment), and the checks
// that stop the flow before any key is created.
#include "cli/setup/apple_credentials.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "cli/setup/setup_in_process.h"
#include "fakes/apple_fake.h"

namespace quillbank::cli {
namespace {

using Fake = testing::QuillBankFake;
using testing::AppleFake;
using Json = nlohmann::ordered_json;

struct AppleInProcess : SetupInProcess {
  AppleFake apple;

  // The Apple client of the fake, as the default factory builds it from apple.env().
  StoreClients fakeApple() {
    return {[this] { return std::make_unique<AppleServices>(apple.authURL(), apple.origin()); }, noStores().google};
  }

  // Runs `setup apple` with the account's e-mail and password in the environment (and no code),
  // the fake's addresses, and `extraEnv` over them.
  SetupResult runApple(const std::vector<std::string>& args, const StoreClients& stores,
                       std::map<std::string, std::string> extraEnv = {}, Globals globals = {.yes = true}) {
    std::map<std::string, std::string> env = apple.env();
    env["QUILLBANK_APPLE_ID"] = apple.account.email;
    env["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
    env["QUILLBANK_APPLE_2FA_CODE"] = "";
    for (auto& [name, value] : extraEnv) env[name] = value;
    std::vector<std::unique_ptr<ScopedEnvironment>> scoped;
    for (const auto& [name, value] : env) scoped.push_back(std::make_unique<ScopedEnvironment>(name.c_str(), value));
    return run("apple", args, globals, stores);
  }
};

TEST(AppleCreate, TeamAndAppChecksStopBeforeAnyKeyIsCreated) {
  AppleInProcess s;
  s.apple.providers = Json::array({AppleFake::provider(1001, "First Team"), AppleFake::provider(2002, "Second Team")});
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  auto result = s.runApple({}, s.fakeApple(), {}, {.json = true, .yes = true});
  EXPECT_EQ(result.error, "choose an Apple team with --team-id or use an interactive terminal");

  for (const char* bad : {"0", "-5", "abc"}) {
    s.expectResolveAndConnections();
    s.apple.expectSignIn();
    result = s.runApple({"--team-id", bad}, s.fakeApple());
    EXPECT_NE(result.error.find("--team-id must be a positive numeric App Store Connect provider ID"),
              std::string::npos)
        << bad << result.error;
  }
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  result = s.runApple({"--team-id", "3003"}, s.fakeApple());
  EXPECT_NE(result.error.find("the Apple provider 3003 is not available for this account"), std::string::npos)
      << result.error;

  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  s.apple.expectSwitch(2002, 1001);
  result = s.runApple({"--team-id", "2002"}, s.fakeApple());
  EXPECT_NE(
      result.error.find("the Apple provider selection did not take effect: selected 2002 but session reports 1001"),
      std::string::npos)
      << result.error;

  s.apple.providers = Json::array({AppleFake::provider(1001, "First Team")});
  s.apple.current = 0;
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  // The team has only the app's watch extension, which App Store Connect's filter also answers.
  s.apple.expectAppLookup(Fake::kBundleID, {std::string(Fake::kBundleID) + ".watchkitapp"});
  result = s.runApple({}, s.fakeApple());
  EXPECT_NE(result.error.find("bundle ID com.example.demo was not found in the selected Apple team. Choose the "
                              "correct team or create the app record in App Store Connect first"),
            std::string::npos)
      << result.error;

  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  s.apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess(403);
  result = s.runApple({}, s.fakeApple());
  EXPECT_NE(result.error.find("check Apple in_app_purchase key access: the Apple request failed with status 403: "
                              "The user is not allowed to manage keys"),
            std::string::npos)
      << result.error;
  s.apple.verify();
  s.fake.verify();
}

// The default factory reads the addresses from the environment when the create path starts.
TEST(AppleCreate, InputsAndSettingsAreCheckedFirst) {
  AppleInProcess s;
  s.expectResolveAndConnections();
  auto result = s.runApple({}, defaultStoreClients(), {{"QUILLBANK_APPLE_ID", ""}});
  EXPECT_NE(result.error.find("Apple account email is required"), std::string::npos) << result.error;

  s.expectResolveAndConnections();
  result = s.runApple({}, defaultStoreClients(), {{"QUILLBANK_APPLE_AUTH_URL", "http://example.com/appleauth/auth"}});
  EXPECT_NE(result.error.find("QUILLBANK_APPLE_AUTH_URL requires HTTPS"), std::string::npos) << result.error;
  s.expectResolveAndConnections();
  result = s.runApple({}, defaultStoreClients(), {{"QUILLBANK_APPLE_ASC_URL", "https://example.com/path"}});
  EXPECT_NE(result.error.find("QUILLBANK_APPLE_ASC_URL must be an HTTPS origin"), std::string::npos) << result.error;

  // --apple-id wins over the environment; surrounding spaces are trimmed before Apple sees it.
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  s.apple.expectAppLookup(Fake::kBundleID, false);
  result = s.runApple({"--apple-id", "  " + s.apple.account.email + " "}, defaultStoreClients(),
                      {{"QUILLBANK_APPLE_ID", "someone@else.example"}});
  EXPECT_NE(result.error.find("was not found in the selected Apple team"), std::string::npos) << result.error;
  s.apple.verify();
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
