// App lookup and keys: the refusals before any request (a session of another client, an unknown
// kind, a team without an issuer ID).
#include <gtest/gtest.h>

#include "appleconnect/keys.h"
#include "fakes/error_of.h"
#include "fakes/scripted_server.h"

namespace quillbank::appleconnect {
namespace {

using testing::errorOf;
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

}  // namespace
}  // namespace quillbank::appleconnect
