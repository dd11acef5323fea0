// Signing in against scripted answers and the Apple fake: the sign-in parameters, hashcash
// challenges, refusals before any request, and the session a second factor leaves waiting.
#include <gtest/gtest.h>

#include "appleconnect/sign_in.h"
#include "appleconnect/two_factor.h"
#include "appleconnect/two_factor_required.h"
#include "fakes/apple_fake.h"
#include "fakes/error_of.h"
#include "platform/crypto.h"

namespace quillbank::appleconnect {
namespace {

using testing::AppleFake;
using testing::errorOf;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::ScriptedServer;
using Json = platform::Json;

// A sign-in whose init answer is scripted, to reach the parameter checks.
std::string signInWith(const Json& init, int completeStatus = 200, const std::string& bits = "",
                       const std::string& challenge = "") {
  ScriptedServer server;
  WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  server.expect("GET", "/olympus/v1/app/config", jsonResponse(R"({"authServiceKey":"","serviceKey":" k "})"));
  server.expect("POST", "/appleauth/auth/signin/init", jsonResponse(init.dump()));
  FakeResponse hc = jsonResponse("");
  if (!bits.empty()) hc.headers = {{"X-Apple-HC-Bits", bits}, {"X-Apple-HC-Challenge", challenge}};
  server.route("GET", "/appleauth/auth/signin", [hc](const FakeRequest&) { return hc; });
  server.route("POST", "/appleauth/auth/signin/complete", [&](const FakeRequest& request) {
    EXPECT_EQ(request.header("X-Apple-Widget-Key"), "k");
    if (challenge.size() == 1024) {
      EXPECT_NE(request.header("X-Apple-HC").find(challenge), std::string::npos);
    }
    return jsonResponse(R"({"serviceErrors":[{"message":"odd"}]})", completeStatus);
  });
  server.route("GET", "/olympus/v1/session", [](const FakeRequest&) {
    return jsonResponse(R"({"provider":{"providerId":5,"name":"T"},"user":{"emailAddress":""}})");
  });
  platform::Context ctx;
  std::string result;
  try {
    auto session = SignIn(client).login(ctx, " dev@example.com ", " pw ");
    EXPECT_EQ(session->email, "dev@example.com") << "an empty e-mail in the session keeps the account name";
    result = "signed in";
  } catch (const platform::Error& e) {
    result = e.what();
  }
  return result;
}

TEST(AppleSignIn, ParameterChecks) {
  std::string B = platform::base64Encode(std::string(200, '\x07'));
  auto init = [&](long long iterations, const std::string& protocol) {
    return Json{{"iteration", iterations},
                {"salt", platform::base64Encode("salt")},
                {"protocol", protocol},
                {"b", B},
                {"c", nullptr}};
  };
  EXPECT_EQ(signInWith(init(0, "s2k")), "invalid Apple password derivation parameters");
  EXPECT_EQ(signInWith(init(1000001, "s2k")), "invalid Apple password derivation parameters");
  EXPECT_EQ(signInWith(init(1, "s2k")), "signed in");
  EXPECT_EQ(signInWith(init(1, "s3k")), "unsupported Apple SRP protocol \"s3k\"");
  EXPECT_EQ(signInWith(init(1, "s2k"), 201), "the Apple sign-in failed with status 201: odd");
  EXPECT_EQ(signInWith(init(1, "s2k"), 403), "incorrect Apple Account email or password");
  EXPECT_EQ(signInWith(init(1, "s2k"), 200, "25", "abc"), "invalid Apple sign-in challenge");
  EXPECT_EQ(signInWith(init(1, "s2k"), 200, "2", std::string(1025, 'c')), "invalid Apple sign-in challenge");
  EXPECT_EQ(signInWith(init(1, "s2k"), 200, "2", std::string(1024, 'c')), "signed in");
  EXPECT_EQ(signInWith(init(1, "s2k"), 200, "0", "zero"), "signed in");
  EXPECT_EQ(signInWith(Json{{"iteration", 1}, {"salt", "%%"}, {"protocol", "s2k"}, {"b", B}}),
            "illegal base64 data at input byte 0");
}

TEST(AppleSignIn, RefusedBeforeAnyRequest) {
  ScriptedServer server;  // any request would be unexpected
  WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  SignIn signIn(client);
  platform::Context ctx;
  EXPECT_EQ(errorOf([&] { signIn.login(ctx, "  \t ", "pw"); }), "an Apple Account email is required");
  EXPECT_EQ(errorOf([&] { signIn.login(ctx, "a@b.c", ""); }), "an Apple Account password is required");
  server.verify();
}

// A 409 from the proof check means a second factor is needed: the error says so by its kind, which
// survives wrapping, and carries the session with the continuation state. Without the session
// headers the error is the same, and the two-factor step refuses the session.
TEST(AppleSignIn, SecondFactorRequiredCarriesTheWaitingSession) {
  struct Case {
    bool sessionHeaders;
    std::string sessionID, scnt;
  } cases[] = {{true, AppleFake::kSessionID, AppleFake::kSCNT}, {false, "", ""}};
  for (const auto& c : cases) {
    AppleFake apple;
    apple.expectConfig().expectSRP(409, c.sessionHeaders);
    WebClient client(nullptr, apple.authURL(), apple.origin());
    platform::Context ctx;
    std::shared_ptr<Session> pending;
    try {
      SignIn(client).login(ctx, apple.account.email, apple.account.password);
      ADD_FAILURE() << "signed in without the second factor";
    } catch (const platform::Error& e) {
      EXPECT_STREQ(e.what(), "two-factor authentication required");
      EXPECT_TRUE(e.is(platform::ErrorKind::twoFactorRequired));
      EXPECT_TRUE(platform::wrap("sign in to Apple", e).is(platform::ErrorKind::twoFactorRequired));
      const auto* required = dynamic_cast<const TwoFactorRequiredError*>(&e);
      ASSERT_NE(required, nullptr);
      pending = required->session;
    }
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->client, &client);
    EXPECT_EQ(pending->serviceKey, AppleFake::kWidgetKey);
    EXPECT_EQ(pending->email, apple.account.email);
    EXPECT_EQ(pending->appleIDSessionID, c.sessionID);
    EXPECT_EQ(pending->scnt, c.scnt);
    if (!c.sessionHeaders) {
      EXPECT_EQ(errorOf([&] { TwoFactor(client).prepare(ctx, *pending, false, ""); }),
                "the Apple session is missing two-factor continuation state");
    }
    apple.verify();
  }
}

}  // namespace
}  // namespace quillbank::appleconnect
