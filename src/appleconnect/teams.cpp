/*
 * Loads an App Store Connect session's providers and e-mail into a Session, and switches the
 * provider it is set to. Loading is a GET whose answer is parsed into locals and copied to the
 * session at the end. Switching is a POST to the same URL followed by that same load, so the
 * session ends up holding what the service reports, not what was asked for.
 */
#include "appleconnect/teams.h"

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::appleconnect {
namespace {

Provider readProvider(const platform::Json& value) {
  Provider provider;
  // Null gives a default Provider; any other value that is not an object is a type error.
  if (value.is_null()) return provider;
  if (!value.is_object()) platform::wrongType("provider");
  long long id = 0;
  platform::readInt(value, "providerId", id);
  provider.id = id;
  platform::readString(value, "publicProviderId", provider.publicID);
  platform::readString(value, "name", provider.name);
  return provider;
}

}  // namespace

void Teams::populateSession(const platform::Context& ctx, Session& session) {
  // Starts as an object because doJSON leaves it alone when the body is empty. The session is not
  // touched until parsing is done, so a failure leaves it unchanged.
  platform::Json answer = platform::Json::object();
  Provider current;
  std::vector<Provider> available;
  std::string email;
  try {
    client_.doJSON(ctx, "GET", client_.ascBaseURL() + "/olympus/v1/session", nullptr, &answer);
    if (!answer.is_object()) throw platform::Error("invalid JSON: the session is not an object");
    if (answer.contains("provider")) current = readProvider(answer["provider"]);
    if (const auto* list = platform::listMember(answer, "availableProviders")) {
      for (const auto& entry : *list) available.push_back(readProvider(entry));
    }
    if (answer.contains("user") && answer["user"].is_object())
      platform::readString(answer["user"], "emailAddress", email);
  } catch (const std::exception& e) {
    throw platform::wrap("get App Store Connect session", e);
  }
  session.provider = current;
  session.providers = std::move(available);
  // An answer without an e-mail keeps the one the session already has.
  if (!email.empty()) session.email = email;
}

void Teams::selectProvider(const platform::Context& ctx, Session& session, int64_t providerID) {
  if (providerID == 0 || providerID == session.provider.id) return;
  // Checked against the list from the last populateSession, so the session must have been loaded
  // before a switch.
  bool available = std::any_of(session.providers.begin(), session.providers.end(),
                               [&](const Provider& p) { return p.id == providerID; });
  if (!available) {
    platform::fail("the Apple provider %d is not available for this account", static_cast<long long>(providerID));
  }
  platform::Json body = {{"provider", {{"providerId", providerID}}}};
  client_.doJSON(ctx, "POST", client_.ascBaseURL() + "/olympus/v1/session", &body, nullptr,
                 {{"X-Requested-With", "olympus-ui"}});
  // The POST's answer is not read; this reload supplies the ID compared below.
  populateSession(ctx, session);
  if (session.provider.id != providerID) {
    platform::fail("the Apple provider selection did not take effect: selected %d but session reports %d",
                   static_cast<long long>(providerID), static_cast<long long>(session.provider.id));
  }
}

}  // namespace quillbank::appleconnect
