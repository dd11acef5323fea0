// App lookup and keys: the refusals before any request (a session of another client, an unknown
// kind, a team without an issuer ID), the exact bundle-ID match of the lookup, and broken answers
// whose errors quote nothing the peer sent.
#include <gtest/gtest.h>

#include "appleconnect/keys.h"
#include "fakes/apple_fake.h"
#include "fakes/error_of.h"
#include "fakes/leak_check.h"
#include "fakes/scripted_server.h"
#include "fakes/test_keys.h"
#include "platform/crypto.h"

namespace quillbank::appleconnect {
namespace {

using testing::AppleFake;
using testing::errorOf;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::ScriptedServer;

TEST(AppleKeys, RefusedBeforeAnyRequest) {
  ScriptedServer server;  // any request would be unexpected
  WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  Keys keys(client);
  platform::Context ctx;
  Session session;
  session.client = &client;
  EXPECT_EQ(errorOf([&] { keys.checkKeyAccess(ctx, session, "push"); }), "unsupported Apple key kind \"push\"");
  EXPECT_EQ(errorOf([&] { keys.createInAppPurchaseKey(ctx, session, "n"); }),
            "the App Store Connect session did not expose an issuer ID");
  session.provider = Provider{5, " ", "T"};
  EXPECT_EQ(errorOf([&] { keys.createInAppPurchaseKey(ctx, session, "n"); }),
            "the App Store Connect session did not expose an issuer ID");

  WebClient other(nullptr, server.origin(), server.origin());
  EXPECT_EQ(errorOf([&] { Keys(other).appExists(ctx, session, "com.example"); }),
            "authenticated Apple session is required");
  server.verify();
}

// A client and a signed-in session against the Apple fake.
struct WithAppleFake : ::testing::Test {
  AppleFake apple;
  WebClient client{nullptr, apple.authURL(), apple.origin()};
  Keys keys{client};
  platform::Context ctx;
  Session session;

  void SetUp() override {
    session.client = &client;
    session.provider = Provider{118833, AppleFake::kIssuerID, "Example Studio"};
  }
  void TearDown() override { apple.verify(); }
};

TEST_F(WithAppleFake, AppLookupTakesOnlyTheExactBundleID) {
  // App Store Connect's filter also answers the bundle IDs that contain the one asked for.
  struct Case {
    std::vector<std::string> teamApps;
    bool found;
  };
  const Case cases[] = {
      {{"com.example.app.watchkitapp"}, false},
      {{"com.example.app.watchkitapp", "com.example.app.widget", "com.example.app"}, true},
      {{"com.example.application", "org.com.example.app"}, false},
      {{}, false},
      {{"com.example.app"}, true},
  };
  for (const auto& c : cases) {
    apple.expectAppLookup("com.example.app", c.teamApps);
    EXPECT_EQ(keys.appExists(ctx, session, "com.example.app"), c.found) << ::testing::PrintToString(c.teamApps);
  }
}

TEST_F(WithAppleFake, BrokenKeyAnswersQuoteNoneOfWhatAppleSent) {
  const std::string pem = testing::keys::p256();
  const std::string material = platform::base64Encode(pem);
  const std::string created = R"({"data":{"id":"7QK2M9XW4B","attributes":{"canDownload":true}}})";
  struct Case {
    FakeResponse create, download;  // no download when the creation fails
    std::string message;
  };
  const Case cases[] = {
      {jsonResponse(R"({"data":{"id":")" + material.substr(0, 48), 201),
       {},
       "create Apple in_app_purchase key: invalid JSON: syntax error at byte 64"},
      {jsonResponse(created, 201), jsonResponse(R"({"data":{"attributes":{"privateKey":")" + material.substr(0, 64)),
       "download Apple in_app_purchase key 7QK2M9XW4B: invalid JSON: syntax error at byte 102"},
      {jsonResponse(created, 201), jsonResponse(material.substr(0, 64)),
       "download Apple in_app_purchase key 7QK2M9XW4B: invalid JSON: syntax error at byte 1"},
      {jsonResponse(created, 201), jsonResponse(R"({"data":{"attributes":{"privateKey":[")" + material + "\"]}}}"),
       R"(download Apple in_app_purchase key 7QK2M9XW4B: invalid JSON: wrong type for "privateKey")"},
      {jsonResponse(created, 201),
       jsonResponse(R"({"data":{"attributes":{"privateKey":")" + material.substr(0, 40) + "*" + material + "\"}}}"),
       "decode Apple in_app_purchase key 7QK2M9XW4B: illegal base64 data at input byte 40"},
      {jsonResponse(created, 201), jsonResponse("<html>" + material + "</html>", 500),
       "download Apple in_app_purchase key 7QK2M9XW4B: the Apple request failed with status 500: request rejected"},
  };
  for (const auto& c : cases) {
    apple.server().expect("POST", "/iris/v1/subscriptionKeys", c.create);
    if (!c.download.body.empty()) apple.server().expect("GET", "/iris/v1/subscriptionKeys/7QK2M9XW4B", c.download);
    std::string message = errorOf([&] { keys.createInAppPurchaseKey(ctx, session, "QuillBank 5c2d7e18"); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(testing::shownPartOf(message, material), "") << message;
  }
}

}  // namespace
}  // namespace quillbank::appleconnect
