/*
 * Loads the App Store Connect session and copies its current team, list of teams and e-mail into
 * the caller's Session. Everything is read into locals first and assigned only after the whole
 * answer has parsed, so a failed refresh leaves the Session as it was.
 */
#include "appleconnect/client.h"

namespace quillbank::appleconnect {
namespace {

Provider readProvider(const platform::Json& value) {
  Provider provider;
  // A null provider counts as no team and yields the default record with id 0, while any other
  // non-object is an error.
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

void Client::populateSession(const platform::Context& ctx, Session& session) {
  platform::Json answer = platform::Json::object();
  Provider current;
  std::vector<Provider> available;
  std::string email;
  try {
    doJSON(ctx, "GET", ascBaseURL_ + "/olympus/v1/session", nullptr, &answer);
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
  // The team and the list are replaced even when the answer lacks them, which clears old values;
  // the e-mail is kept unless the answer brings a non-empty one.
  session.provider = current;
  session.providers = std::move(available);
  if (!email.empty()) session.email = email;
}

}  // namespace quillbank::appleconnect
