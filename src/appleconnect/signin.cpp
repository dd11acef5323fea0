// Signing an Apple Account in: the widget key, the SRP exchange with its proof of work, and the
// outcome (signed in, or waiting for the second factor).
#include "appleconnect/client.h"
#include "appleconnect/error_message.h"
#include "appleconnect/settings.h"
#include "appleconnect/srp.h"
#include "platform/crypto.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

// Limits the key derivation work that a server answer can cause, and fits in an int, which the
// PBKDF2 call below takes.
constexpr long long kMaxIterations = 1000000;

// The answer to /signin/init.
struct SigninInitResponse {
  long long iteration = 0;
  std::string salt;
  std::string protocol;
  std::string serverPubB;
  platform::Json challenge;
};

// Throws on an answer that is not an object; signIn calls this within its try block, so such an
// error gets the same context as a failed request.
SigninInitResponse readInit(const platform::Json& answer) {
  SigninInitResponse init;
  if (!answer.is_object()) throw platform::Error("invalid JSON: the sign-in answer is not an object");
  platform::readInt(answer, "iteration", init.iteration);
  platform::readString(answer, "salt", init.salt);
  platform::readString(answer, "protocol", init.protocol);
  platform::readString(answer, "b", init.serverPubB);
  if (answer.contains("c")) init.challenge = answer["c"];
  return init;
}

}  // namespace

// Asks App Store Connect's configuration, under the legacy host name, for the key that names the
// sign-in widget. Transport and format errors are wrapped with context, while an empty key is
// reported on its own after the try block.
std::string Client::authServiceKey(const platform::Context& ctx) {
  platform::Json answer = platform::Json::object();
  std::string authKey, serviceKey;
  try {
    doJSON(ctx, "GET", ascBaseURL_ + "/olympus/v1/app/config?hostname=" + kLegacyHostName, nullptr, &answer);
    if (!answer.is_object()) throw platform::Error("invalid JSON: the configuration is not an object");
    platform::readString(answer, "authServiceKey", authKey);
    platform::readString(answer, "serviceKey", serviceKey);
  } catch (const std::exception& e) {
    throw platform::wrap("get Apple auth service key", e);
  }
  std::string key = platform::trimSpace(authKey);
  // The fallback applies also when the first key is present but holds only blanks.
  if (key.empty()) key = platform::trimSpace(serviceKey);
  if (key.empty()) platform::fail("the Apple auth service key is empty");
  return key;
}

// Checks the input before any request goes out, then runs the steps in a fixed order: widget key,
// signIn, and populateSession only when no second factor is needed.
std::shared_ptr<Session> Client::login(const platform::Context& ctx, const std::string& email,
                                       const std::string& password) {
  std::string accountName = platform::trimSpace(email);
  if (accountName.empty()) platform::fail("an Apple Account email is required");
  if (password.empty()) platform::fail("an Apple Account password is required");
  std::string widgetKey = authServiceKey(ctx);

  auto session = std::make_shared<Session>();
  // The session keeps a plain pointer to this client and does not own it, so the client must
  // outlive the session.
  session->client = this;
  session->serviceKey = widgetKey;
  session->email = accountName;
  // A filled optional means that the password was accepted but a second factor is due. The session
  // is shared with the exception, so it lives on after this function unwinds.
  if (auto twoFactor = signIn(ctx, widgetKey, accountName, password)) {
    session->appleIDSessionID = twoFactor->sessionID;
    session->scnt = twoFactor->scnt;
    throw TwoFactorRequiredError(session);
  }
  populateSession(ctx, *session);
  return session;
}

// Carries out both halves of the SRP exchange. An empty optional means signed in; every outcome
// other than that and the second factor is thrown.
std::optional<Client::TwoFactorState> Client::signIn(const platform::Context& ctx, const std::string& widgetKey,
                                                     const std::string& accountName, const std::string& password) {
  SrpClientKeys keys = srpClientKeys();
  // The private half of the pair never enters the body. The account name must be the same here, in
  // the proof and in the final request.
  platform::Json body = {
      {"a", platform::base64Encode(keys.A)}, {"accountName", accountName}, {"protocols", {"s2k", "s2k_fo"}}};
  SigninInitResponse init;
  try {
    platform::Json answer = platform::Json::object();
    authJSON(ctx, "POST", "/signin/init", widgetKey, "", "", &body, &answer);
    init = readInit(answer);
  } catch (const std::exception& e) {
    throw platform::wrap("initialize Apple sign-in", e);
  }
  // Has to precede the cast to int below, which could change a larger value.
  if (init.iteration < 1 || init.iteration > kMaxIterations)
    platform::fail("invalid Apple password derivation parameters");
  std::string salt = platform::base64Decode(init.salt);
  // The order is fixed: the protocol word selects the hash form, PBKDF2 stretches it with the
  // decoded salt, and the resulting 32-byte key feeds the proof.
  platform::Secret prepared(preparePassword(password, init.protocol));
  platform::Secret passwordKey(platform::pbkdf2SHA256(prepared.view(), salt, static_cast<int>(init.iteration), 32));
  std::string serverB = platform::base64Decode(init.serverPubB);
  SrpProof proof = calculateProof(accountName, keys, serverB, passwordKey.view(), salt);
  // Must be ready before the final request is built, which carries the stamp as a header.
  std::string stamp = hashcash(ctx, widgetKey);

  platform::HttpRequest request;
  request.method = "POST";
  request.url = authBaseURL_ + "/signin/complete?isRememberMeEnabled=false";
  setAuthHeaders(request.headers, widgetKey, "", "");
  if (!stamp.empty()) request.headers.emplace_back("X-Apple-HC", stamp);
  // The challenge from the first answer goes back as received, so that the server can tie the
  // proofs to its own half of the exchange.
  platform::Json complete = {
      {"accountName", accountName}, {"c", init.challenge}, {"m1", proof.m1}, {"m2", proof.m2}, {"rememberMe", false}};
  request.body = platform::encodeJSON(complete);
  platform::HttpResponse response = send(ctx, std::move(request));
  if (response.tooLarge) platform::fail("invalid Apple response size");
  // The status alone decides the outcome. The cases that call fail do not fall through, because it
  // throws.
  switch (response.status) {
    case 200:
      return std::nullopt;
    case 401:
    case 403:
      platform::fail("incorrect Apple Account email or password");
    case 409:
      // Both header values are needed later to continue this same sign-in, so login copies them
      // into the session.
      return TwoFactorState{response.header("X-Apple-ID-Session-Id"), response.header("scnt")};
    case 412:
      platform::fail("complete the pending Apple Account prompt in a browser and try again");
    default:
      throw platform::Error(fmt::sprintf("the Apple sign-in failed with status %d: %s", response.status,
                                         appleErrorMessage(response.body)),
                            platform::ErrorKind::status, response.status);
  }
}

}  // namespace quillbank::appleconnect
