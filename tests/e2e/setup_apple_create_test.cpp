// `setup apple` without a key file, from the binary: sign in to the Apple fake (SRP, hashcash,
// two-factor, teams), typed at a terminal or given in the environment, create and download an
// In-App Purchase key, and save it to the QuillBank fake; no output shows the password, the code or
// the key, also where Apple or QuillBank echo them. The checks that stop the flow before a key is
// created run in this process (tests/cli/setup/apple_credentials_test.cpp).
#include "e2e/apple_terminal.h"
#include "e2e/setup_support.h"
#include "fakes/apple_fake.h"
#include "platform/crypto.h"

namespace quillbank::testing {
namespace {

constexpr const char* kCode = "731946";
// The name the new key must be created with: a fixed prefix and the first eight characters of the
// app ID. An ID starting "a1b2c3d4-e5f6" would give "QuillBank a1b2c3d4".
const std::string kNickname = std::string("QuillBank ") + std::string(Fake::kAppID).substr(0, 8);

// Joins the Apple fake to the QuillBank fake of SetupFixture. A test scripts the answers of both
// in advance, runs the binary, then checks the output with expectClean and calls verify on both
// fakes.
struct AppleSetup : SetupFixture {
  AppleFake apple;
  // One key serves the whole fixture: it is what Apple hands out, what the upload must contain and
  // what the output is searched for. These uses must share the same text, or the checks would
  // compare different keys.
  std::string pem = keys::p256();

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    auto all = Fake::env(config.path(), apple.env());
    all["QUILLBANK_APPLE_ID"] = apple.account.email;
    all["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
    // Extra values are applied last, so they replace the account's defaults, as the wrong-password
    // run does. This can overwrite a variable but not remove one, so a test that needs the prompts
    // builds its environment without this method.
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  }
  RunResult runApple(std::vector<std::string> extraArgs = {}, std::map<std::string, std::string> extraEnv = {}) {
    // --yes answers the confirmation in advance, as these runs have no terminal at which to give
    // it.
    std::vector<std::string> args{"setup", "apple", "--yes"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    RunOptions options;
    options.args = args;
    options.env = env(extraEnv);
    return testing::run(options);
  }
  // After the sign-in: app lookup, key access, creation, download, and QuillBank's PUT.
  void expectKeyCreation(const std::string& downloaded, const std::string& issuer = AppleFake::kIssuerID) {
    // Takes the downloaded text separately from pem because Apple may wrap the key in an encoding.
    // Whatever form is served here, the upload below must carry the plain PEM.
    apple.expectAppLookup(Fake::kBundleID, true)
        .expectKeyAccess()
        .expectCreateKey(true, kNickname)
        .expectDownload(downloaded);
    // The check runs when the request arrives, after this method has returned. The issuer is
    // therefore captured by copy, while pem is reached through this, so the fixture must outlive
    // the run.
    fake.expect("PUT", Fake::appPath() + "/store-connections/apple",
                jsonResponse(connection("apple", "managed").dump()), [this, issuer](const FakeRequest& request) {
                  Json body = Json::parse(request.body);
                  EXPECT_EQ(body["issuer_id"], issuer);
                  EXPECT_EQ(body["key_id"], AppleFake::kKeyID);
                  EXPECT_EQ(body["private_key_pem"], pem);
                });
  }
  // Looks for the account's current password, so a test that changes it must do so before the run,
  // not between the run and this call.
  void expectClean(const RunResult& result) {
    EXPECT_EQ(result.all().find(apple.account.password), std::string::npos) << result.all();
    EXPECT_EQ(result.all().find(kCode), std::string::npos) << result.all();
    expectNoKeyIn(result, pem);
  }
};

TEST(SetupAppleCreate, SignsInWithoutTwoFactorAndSavesTheKey) {
  AppleSetup s;
  s.apple.pick = AppleFake::Pick::leadingZeroS;
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  s.expectKeyCreation(s.pem);
  auto result = s.runApple();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"status\": \"credential_saved\""), std::string::npos) << result.out;
  EXPECT_NE(
      result.err.find("Your Apple password goes directly to Apple. QuillBank receives only the generated store key."),
      std::string::npos);
  EXPECT_NE(result.err.find("Apple team: Example Studio · Bundle ID: com.example.demo"), std::string::npos)
      << result.err;
  // The scripted sign-in asks for no second factor, so even a mention of a code would mean that
  // the flow took the wrong branch.
  EXPECT_EQ(result.err.find("verification code"), std::string::npos) << "no code is asked";
  s.expectClean(result);
  s.apple.verify();
  s.fake.verify();
}

TEST(SetupAppleCreate, TrustedDeviceCodeAndTeamSwitchInTheOtherProtocol) {
  AppleSetup s;
  s.apple.account.protocol = "s2k_fo";
  // The outer spaces belong to the password. Trimming them would change the sign-in proof, and the
  // login would fail.
  s.apple.account.password = " pass with spaces ";
  s.apple.pick = AppleFake::Pick::leadingZeroB;
  // With two teams on the account a choice is needed. --team-id 2002 makes it without a prompt,
  // and the session must then be switched to that team before the key is created.
  s.apple.providers = Json::array({AppleFake::provider(1001, "First Team", "11111111-2222-3333-4444-555555555555"),
                                   AppleFake::provider(2002, "Second Team")});
  s.expectResolveAndConnections();
  // The 409 is the demand for a second factor, which sends the flow on to the options, the code
  // and the trust step.
  s.apple.expectConfig().expectSRP(409);
  s.apple.expectOptions(Json{{"trustedPhoneNumbers", Json::array({AppleFake::phone(1, "+1 (•••) •••-••12")})},
                             {"securityCode", {{"length", 6}}}});
  s.apple.expectCode(kCode).expectTrust().expectSwitch(2002);
  // The download comes as base64 of a JSON string of the PEM text.
  s.expectKeyCreation(platform::base64Encode(Json(s.pem).dump()));
  auto result = s.runApple({"--team-id", "2002"}, {{"QUILLBANK_APPLE_2FA_CODE", kCode}});
  EXPECT_EQ(result.status, 0) << result.err;
  // The hint about where to find the code is printed although the code itself comes from the
  // environment.
  EXPECT_NE(result.err.find("Check your trusted_device for the Apple verification code. "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Apple team: Second Team · Bundle ID"), std::string::npos) << result.err;
  s.expectClean(result);
  s.apple.verify();
  s.fake.verify();
}

TEST(SetupAppleCreate, SmsToTheMatchingPhoneAndABase64Download) {
  AppleSetup s;
  s.expectResolveAndConnections();
  s.apple.expectConfig().expectSRP(409);
  // The phones differ in their visible digits and in their mode. "+49 151 12334" fits "+49 •••
  // ••••34" by its start and its last two digits, but not "+1 (•••) •••-••12", so phone 9 must be
  // picked.
  s.apple.expectOptions(Json{{"trustedPhoneNumbers", Json::array({AppleFake::phone(7, "+1 (•••) •••-••12"),
                                                                  AppleFake::phone(9, "+49 ••• ••••34", "voice")})}});
  // The matching phone takes voice calls, so its own mode is used for the request and for the code
  // although --sms was given.
  s.apple.expectPhoneCode(9, "voice").expectCode(kCode, 9, "voice").expectTrust();
  // Here the base64 holds the bare PEM text, not a JSON string of it as in the previous test; both
  // forms must be unwrapped to the same key.
  s.expectKeyCreation(platform::base64Encode(s.pem));
  auto result = s.runApple({"--sms", "--phone-number", "+49 151 12334"}, {{"QUILLBANK_APPLE_2FA_CODE", kCode}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Check your voice for the Apple verification code. +49 ••• ••••34"), std::string::npos)
      << result.err;
  s.expectClean(result);
  s.apple.verify();
  s.fake.verify();
}

// At a terminal the password and the code are typed without echo, and the team is chosen.
TEST(SetupAppleCreate, TypedAtATerminal) {
  AppleSetup s;
  s.apple.hashcashBits = -1;  // no proof of work asked: the completion carries no stamp
  s.apple.providers = Json::array({AppleFake::provider(1001, "First Team"), AppleFake::provider(2002, "Second Team")});
  s.expectResolveAndConnections();
  s.apple.expectConfig().expectSRP(409);
  // There is no trusted device and just one phone, so the code is submitted for phone 5 without
  // asking which phone to use and without a scripted request for a new code.
  s.apple.expectOptions(
      Json{{"noTrustedDevices", true}, {"trustedPhoneNumbers", Json::array({AppleFake::phone(5, "•••••••88")})}});
  s.apple.expectCode(kCode, 5, "sms").expectTrust().expectSwitch(2002);
  s.expectKeyCreation(s.pem);
  // Built from Fake::env and not from s.env, which would supply the Apple ID and password and so
  // suppress the prompts this test answers.
  auto env = Fake::env(s.config.path(), s.apple.env());
  // The entries follow the order of the prompts. --yes is absent, so the final question appears
  // and needs "y", as its default is no.
  auto result = runTyping({"setup", "apple"}, env,
                          {{"Apple account email: ", s.apple.account.email + "\n"},
                           {"Apple password: ", s.apple.account.password + "\n", true},
                           {"Apple verification code: ", std::string(kCode) + "\n", true},
                           {"Choose Apple team number: ", "2\n"},
                           {"Create an In-App Purchase key and connect Demo app? [y/N]: ", "y\n"}});
  EXPECT_EQ(result.status, 0) << result.err << result.terminal;
  EXPECT_NE(result.err.find("  2. Second Team (2002)"), std::string::npos) << result.err;
  // The email must be visible in the terminal text. That shows the capture does record echoed
  // input, which gives meaning to the absence of the password and the code.
  EXPECT_NE(result.terminal.find(s.apple.account.email), std::string::npos) << "plain answers echo";
  s.expectClean(result);
  s.apple.verify();
  s.fake.verify();
}

TEST(SetupAppleCreate, SignInFailuresReadAsSentences) {
  // The four runs share one pair of fakes, so the answers for each run are scripted just before it
  // and verified together at the end.
  AppleSetup s;
  // A wrong password: the server's M1 check fails.
  s.expectResolveAndConnections();
  s.apple.expectConfig().expectSRP();
  // The variable overrides the fixture's password, while the fake still checks against the real
  // one, so the proof cannot match.
  auto result = s.runApple({}, {{"QUILLBANK_APPLE_PASSWORD", "wrong " + s.apple.account.password}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: incorrect Apple Account email or password"), std::string::npos) << result.err;

  // A wrong code: the service's answer echoes the code and the password, which are redacted.
  s.expectResolveAndConnections();
  s.apple.expectConfig().expectSRP(409);
  s.apple.expectOptions(Json{{"trustedPhoneNumbers", Json::array()}});
  // The fake expects "000000" but the run sends kCode, so this code is refused with status 400.
  s.apple.expectCode("000000");
  result = s.runApple({}, {{"QUILLBANK_APPLE_2FA_CODE", kCode}});
  EXPECT_EQ(result.status, 1);
  // The two [redacted] marks stand where the service's message repeated the code and then the
  // password; the rest of the sentence stays readable.
  EXPECT_NE(
      result.err.find("Error: the Apple authentication request failed with status 400: Incorrect verification code "
                      "[redacted] for [redacted]"),
      std::string::npos)
      << result.err;
  s.expectClean(result);

  // 412, and 409 without session headers.
  s.expectResolveAndConnections();
  s.apple.expectConfig().expectSRP(412);
  result = s.runApple();
  EXPECT_NE(result.err.find("Error: complete the pending Apple Account prompt in a browser and try again"),
            std::string::npos)
      << result.err;
  s.expectResolveAndConnections();
  // The false argument leaves out the session headers that the two-factor step needs. Supplying a
  // code does not help, so the run must stop with its own error.
  s.apple.expectConfig().expectSRP(409, false);
  result = s.runApple({}, {{"QUILLBANK_APPLE_2FA_CODE", kCode}});
  EXPECT_NE(result.err.find("Error: the Apple session is missing two-factor continuation state"), std::string::npos)
      << result.err;
  s.apple.verify();
  s.fake.verify();
}

TEST(SetupAppleCreate, CreatedKeysThatCannotBeUsed) {
  AppleSetup s;
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  // The key is created but may not be downloaded, so neither a download nor an upload is scripted.
  // The error names the key, because it now exists in the Apple account and the user has to find
  // it there.
  s.apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess().expectCreateKey(false);
  auto result = s.runApple();
  EXPECT_NE(
      result.err.find("Error: the Apple service created the in_app_purchase key 7QK2M9XW4B but did not permit its "
                      "one-time download"),
      std::string::npos)
      << result.err;

  // An SEC 1 key is decoded but is not a usable .p8 key.
  std::string sec1 = keys::sec1P256();
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  // No upload is scripted: a key in the wrong format must be refused before it reaches QuillBank.
  s.apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess().expectCreateKey(true).expectDownload(sec1);
  result = s.runApple();
  EXPECT_NE(result.err.find("Error: apple created key 7QK2M9XW4B but returned an unusable key. Review this key in App "
                            "Store Connect before retrying"),
            std::string::npos)
      << result.err;
  // The downloaded key was sec1 and not s.pem, so the output has to be searched for that text.
  expectNoKeyIn(result, sec1);

  // The upload fails after creation: the key is named, its text is not shown.
  s.expectResolveAndConnections();
  s.apple.expectSignIn();
  // These steps are written out because expectKeyCreation would script an upload that succeeds.
  s.apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess().expectCreateKey(true).expectDownload(s.pem);
  // The refusal repeats the whole key, so showing the service's message unchanged would leak it.
  s.fake.expect("PUT", Fake::appPath() + "/store-connections/apple",
                jsonResponse(Json{{"error", "rejected " + s.pem}}.dump(), 400));
  result = s.runApple();
  EXPECT_NE(result.err.find("store key 7QK2M9XW4B was created"), std::string::npos) << result.err;
  s.expectClean(result);
  s.apple.verify();
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
