// The choice of Apple team: no request when there is nothing to switch.
#include <gtest/gtest.h>

#include "appleconnect/teams.h"
#include "fakes/scripted_server.h"

namespace quillbank::appleconnect {
namespace {

using testing::ScriptedServer;

TEST(AppleTeams, SelectingNoTeamOrTheCurrentOneSendsNothing) {
  ScriptedServer server;  // any request would be unexpected
  WebClient client(nullptr, server.origin() + "/appleauth/auth", server.origin());
  platform::Context ctx;
  Session session;
  session.client = &client;
  session.provider = Provider{5, " ", "T"};
  session.providers = {session.provider};
  Teams(client).selectProvider(ctx, session, 0);
  Teams(client).selectProvider(ctx, session, 5);
  server.verify();
}

}  // namespace
}  // namespace quillbank::appleconnect
