#pragma once
// The Apple teams (providers) a session may act for, as App Store Connect reports them.
#include <cstdint>

#include "appleconnect/session.h"
#include "appleconnect/web_client.h"
#include "platform/context.h"

namespace quillbank::appleconnect {

// This class loads a session's teams from App Store Connect and switches the team it acts for.
class Teams {
 public:
  explicit Teams(WebClient& client) : client_(client) {}

  // Refreshes the session's current team, its available teams and its e-mail (when reported).
  void populateSession(const platform::Context& ctx, Session& session);
  // Switches to the team `providerID` (0 or the current team: nothing to do) and checks that the
  // switch took effect. The team must be among the session's available ones.
  void selectProvider(const platform::Context& ctx, Session& session, int64_t providerID);

 private:
  WebClient& client_;
};

}  // namespace quillbank::appleconnect
