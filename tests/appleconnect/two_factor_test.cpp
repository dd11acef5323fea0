// The second factor against scripted answers: the choice of device or phone, the code length, and
// the refusals before any request.
#include <gtest/gtest.h>

#include "appleconnect/two_factor.h"
#include "fakes/apple_fake.h"
#include "fakes/error_of.h"

namespace quillbank::appleconnect {
namespace {

using testing::AppleFake;
using testing::errorOf;
using testing::jsonResponse;
using testing::ScriptedServer;
using Json = platform::Json;

TEST(AppleTwoFactor, RefusedBeforeAnyRequest) {
  ScriptedServer server;  // any request would be unexpected
  WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  TwoFactor twoFactor(client);
  platform::Context ctx;
  Session session;
  session.client = &client;
  session.serviceKey = "k";
  EXPECT_EQ(errorOf([&] { twoFactor.prepare(ctx, session, false, ""); }),
            "the Apple session is missing two-factor continuation state");
  session.appleIDSessionID = "s";
  session.scnt = "n";
  EXPECT_EQ(errorOf([&] { twoFactor.complete(ctx, session, "  "); }), "an Apple verification code is required");
  EXPECT_EQ(errorOf([&] { twoFactor.complete(ctx, session, "123456"); }),
            "the Apple verification method has not been prepared");
  Session empty;
  EXPECT_EQ(errorOf([&] { twoFactor.prepare(ctx, empty, false, ""); }), "an Apple session is required");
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
    WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
    server.expect("GET", "/appleauth/auth", jsonResponse(c.options.dump()));
    if (c.sendsCode) server.expect("PUT", "/appleauth/auth/verify/phone", jsonResponse("{}"));
    Session session;
    session.client = &client;
    session.serviceKey = "k";
    session.appleIDSessionID = "s";
    session.scnt = "n";
    std::string got;
    try {
      Challenge challenge = TwoFactor(client).prepare(ctx, session, c.sms, c.phone);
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
