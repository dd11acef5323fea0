// The Apple client against scripted answers: request helpers, sign-in parameters, hashcash
// challenges, sessions of another client and refusals before any request.
#include <gtest/gtest.h>

#include "appleconnect/client.h"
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

TEST(AppleRequests, StatusBodyLimitAndRedirects) {
  ScriptedServer server;
  Client client(nullptr, server.origin() + "/appleauth/auth//", server.origin() + "/");
  EXPECT_EQ(client.authBaseURL(), server.origin() + "/appleauth/auth");
  EXPECT_EQ(client.ascBaseURL(), server.origin());
  platform::Context ctx;
  Json out = Json{{"kept", true}};

  server.expect("GET", "/a", jsonResponse("", 204));
  server.expect("GET", "/b", jsonResponse(""));
  FakeResponse redirect = jsonResponse("", 302);
  redirect.headers = {{"Location", "/elsewhere"}};
  server.expect("GET", "/c", redirect);
  server.expect("GET", "/d", jsonResponse("\"" + std::string(4194302, 'x') + "\""));
  server.expect("GET", "/e", jsonResponse("\"" + std::string(4194303, 'x') + "\""));
  server.expect("GET", "/appleauth/auth/f", jsonResponse(R"({"errors":[{"detail":"","title":"Nope"}]})", 400));
  client.doJSON(ctx, "GET", server.origin() + "/a", nullptr, &out);
  client.doJSON(ctx, "GET", server.origin() + "/b", nullptr, &out);
  EXPECT_EQ(out, (Json{{"kept", true}}));
  EXPECT_EQ(errorOf([&] { client.doJSON(ctx, "GET", server.origin() + "/c", nullptr, &out); }),
            "the Apple request failed with status 302: request rejected");
  client.doJSON(ctx, "GET", server.origin() + "/d", nullptr, &out);
  EXPECT_EQ(out.get<std::string>().size(), 4194302u);
  EXPECT_EQ(errorOf([&] { client.doJSON(ctx, "GET", server.origin() + "/e", nullptr, &out); }),
            "invalid Apple response size");
  EXPECT_EQ(errorOf([&] { client.authJSON(ctx, "GET", "/f", "k", "", "", nullptr, &out); }),
            "the Apple authentication request failed with status 400: Nope");
  server.verify();
}

// A sign-in whose init answer is scripted, to reach the parameter checks.
std::string signInWith(const Json& init, int completeStatus = 200, const std::string& bits = "",
                       const std::string& challenge = "") {
  ScriptedServer server;
  Client client(nullptr, server.origin() + "/appleauth/auth", server.origin());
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
    auto session = client.login(ctx, " dev@example.com ", " pw ");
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
  Client client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  platform::Context ctx;
  EXPECT_EQ(errorOf([&] { client.login(ctx, "  \t ", "pw"); }), "an Apple Account email is required");
  EXPECT_EQ(errorOf([&] { client.login(ctx, "a@b.c", ""); }), "an Apple Account password is required");

  Session session;
  session.client = &client;
  session.serviceKey = "k";
  EXPECT_EQ(errorOf([&] { client.prepareTwoFactor(ctx, session, false, ""); }),
            "the Apple session is missing two-factor continuation state");
  session.appleIDSessionID = "s";
  session.scnt = "n";
  EXPECT_EQ(errorOf([&] { client.completeTwoFactor(ctx, session, "  "); }), "an Apple verification code is required");
  EXPECT_EQ(errorOf([&] { client.completeTwoFactor(ctx, session, "123456"); }),
            "the Apple verification method has not been prepared");
  EXPECT_EQ(errorOf([&] { client.checkKeyAccess(ctx, session, "push"); }), "unsupported Apple key kind \"push\"");
  EXPECT_EQ(errorOf([&] { client.createInAppPurchaseKey(ctx, session, "n"); }),
            "the App Store Connect session did not expose an issuer ID");
  session.provider = Provider{5, " ", "T"};
  session.providers = {session.provider};
  EXPECT_EQ(errorOf([&] { client.createAppStoreConnectKey(ctx, session, "n"); }),
            "the App Store Connect session did not expose an issuer ID");
  client.selectProvider(ctx, session, 0);
  client.selectProvider(ctx, session, 5);

  Client other(nullptr, server.origin(), server.origin());
  EXPECT_EQ(errorOf([&] { other.appExists(ctx, session, "com.example"); }), "authenticated Apple session is required");
  Session empty;
  EXPECT_EQ(errorOf([&] { client.prepareTwoFactor(ctx, empty, false, ""); }), "an Apple session is required");
  server.verify();
}

TEST(AppleTwoFactor, PhonePathChoicesAndCodeLength) {
  platform::Context ctx;
  struct Case {
    Json options;
    bool sms;
    std::string phone;
    bool sendsCode;
    std::string want;  // method/destination/length, or the error
  } cases[] = {
      {Json{{"trustedPhoneNumbers", Json::array()}}, false, "", false, "trusted_device//6"},
      {Json{{"noTrustedDevices", true},
            {"trustedPhoneNumbers", {AppleFake::phone(3, "••12", "")}},
            {"securityCode", {{"length", 0}}}},
       false, "", false, "sms/••12/6"},
      {Json{{"noTrustedDevices", true},
            {"trustedPhoneNumbers", {AppleFake::phone(3, "••12"), AppleFake::phone(4, "••34", "voice")}},
            {"securityCode", {{"length", 8}}}},
       false, "5534", true, "voice/••34/8"},
      {Json{{"trustedPhoneNumbers", Json::array()}}, true, "", false, "the Apple Account has no trusted phone numbers"},
      {Json{{"trustedPhoneNumbers", {AppleFake::phone(3, "••12")}}}, true, "999", false,
       "trusted phone number \"999\" was not found"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    Client client(nullptr, server.origin() + "/appleauth/auth", server.origin());
    server.expect("GET", "/appleauth/auth", jsonResponse(c.options.dump()));
    if (c.sendsCode) server.expect("PUT", "/appleauth/auth/verify/phone", jsonResponse("{}"));
    Session session;
    session.client = &client;
    session.serviceKey = "k";
    session.appleIDSessionID = "s";
    session.scnt = "n";
    std::string got;
    try {
      Challenge challenge = client.prepareTwoFactor(ctx, session, c.sms, c.phone);
      got = challenge.method + "/" + challenge.destination + "/" + std::to_string(challenge.codeLength);
    } catch (const platform::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
    server.verify();
  }
}

}  // namespace
}  // namespace quillbank::appleconnect
