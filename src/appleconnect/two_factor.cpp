/*
 * Carries a sign-in through its second factor in two calls that share state through the Session.
 * prepare reads how the account can receive a code, picks a trusted device or a phone, and records
 * the choice in the session. complete uses that record to pick the endpoint for the code, then
 * asks for trust and loads the teams. Both need the service key, session ID and scnt already in
 * the session, and prepare must come first because complete fails when no method is recorded.
 */
#include "appleconnect/two_factor.h"

#include <vector>

#include "appleconnect/phone.h"
#include "appleconnect/teams.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

// The answer to GET on the sign-in base URL: how the account can receive a code.
struct AuthOptions {
  bool noTrustedDevices = false;
  std::vector<TrustedPhone> trustedPhoneNumbers;
  long long codeLength = 0;
};

// Absent fields keep their defaults: trusted devices are assumed to exist, the phone list is empty
// and the length is 0, which codeLength later turns into 6.
AuthOptions readOptions(const platform::Json& answer) {
  AuthOptions options;
  if (!answer.is_object()) throw platform::Error("invalid JSON: the verification options are not an object");
  platform::readBool(answer, "noTrustedDevices", options.noTrustedDevices);
  if (const auto* list = platform::listMember(answer, "trustedPhoneNumbers")) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) platform::wrongType("trustedPhoneNumbers");
      TrustedPhone phone;
      long long id = 0;
      platform::readInt(entry, "id", id);
      phone.id = id;
      platform::readString(entry, "pushMode", phone.pushMode);
      platform::readString(entry, "numberWithDialCode", phone.numberWithDialCode);
      options.trustedPhoneNumbers.push_back(phone);
    }
  }
  if (answer.contains("securityCode") && answer["securityCode"].is_object()) {
    platform::readInt(answer["securityCode"], "length", options.codeLength);
  }
  return options;
}

// These three values go out as headers with each sign-in request here, so a session lacking one is
// refused before anything is sent.
void requireContinuation(const Session& session) {
  if (!session.client) platform::fail("an Apple session is required");
  if (session.serviceKey.empty() || session.appleIDSessionID.empty() || session.scnt.empty()) {
    platform::fail("the Apple session is missing two-factor continuation state");
  }
}

// Accepts 1 to 999 and falls back to 6 otherwise: 8 stays 8, while 0 (no length reported) and 1000
// both give 6. The range test comes before the cast, so the value fits an int.
int codeLength(long long length) { return length > 0 && length < 1000 ? static_cast<int>(length) : 6; }

}  // namespace

Challenge TwoFactor::prepare(const platform::Context& ctx, Session& session, bool sms, const std::string& phone) {
  requireContinuation(session);
  platform::Json answer = platform::Json::object();
  client_.authJSON(ctx, "GET", "", session.serviceKey, session.appleIDSessionID, session.scnt, nullptr, &answer);
  AuthOptions options = readOptions(answer);
  int length = codeLength(options.codeLength);
  // With `sms` set, the phone path below is taken even when the account has trusted devices. This
  // branch sends no further request.
  if (!sms && !options.noTrustedDevices) {
    session.factorMethod = "trusteddevice";
    return Challenge{"trusted_device", "", length};
  }
  if (options.trustedPhoneNumbers.empty()) platform::fail("the Apple Account has no trusted phone numbers");
  const TrustedPhone& chosen = selectPhone(options.trustedPhoneNumbers, phone);
  session.factorMethod = "phone";
  session.phoneID = chosen.id;
  // The mode is kept in the session because complete must send the same phone ID and mode along
  // with the code.
  session.phoneMode = chosen.pushMode.empty() ? "sms" : chosen.pushMode;
  session.destination = chosen.numberWithDialCode;
  // With no trusted device and a single phone, Apple has already sent the code there.
  if (!(options.noTrustedDevices && options.trustedPhoneNumbers.size() == 1)) {
    platform::Json body = {{"phoneNumber", {{"id", session.phoneID}}}, {"mode", session.phoneMode}};
    client_.authJSON(ctx, "PUT", "/verify/phone", session.serviceKey, session.appleIDSessionID, session.scnt, &body,
                     nullptr);
  }
  return Challenge{session.phoneMode, session.destination, length};
}

void TwoFactor::complete(const platform::Context& ctx, Session& session, const std::string& code) {
  requireContinuation(session);
  // Trimmed first, so a code of spaces alone counts as empty and is refused before any request.
  platform::Secret trimmed(platform::trimSpace(code));
  if (trimmed.empty()) platform::fail("an Apple verification code is required");
  platform::Json body;
  std::string path;
  if (session.factorMethod == "phone") {
    path = "/verify/phone/securitycode";
    body = {{"securityCode", {{"code", trimmed.text()}}},
            {"phoneNumber", {{"id", session.phoneID}}},
            {"mode", session.phoneMode}};
  } else if (session.factorMethod == "trusteddevice") {
    path = "/verify/trusteddevice/securitycode";
    body = {{"securityCode", {{"code", trimmed.text()}}}};
  } else {
    platform::fail("the Apple verification method has not been prepared");
  }
  {
    // Refers to the string inside `body`, so that copy of the code is wiped when this block ends,
    // before the trust request and also when authJSON throws.
    platform::WipeOnExit wipeCode(body["securityCode"]["code"].get_ref<std::string&>());
    client_.authJSON(ctx, "POST", path, session.serviceKey, session.appleIDSessionID, session.scnt, &body, nullptr);
  }
  // Reached when the code was accepted, since authJSON throws on any status outside 200 to 299.
  // The teams are loaded after it.
  client_.authJSON(ctx, "GET", "/2sv/trust", session.serviceKey, session.appleIDSessionID, session.scnt, nullptr,
                   nullptr);
  Teams(client_).populateSession(ctx, session);
}

}  // namespace quillbank::appleconnect
