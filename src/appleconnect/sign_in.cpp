#include "appleconnect/sign_in.h"

#include <limits>

#include "appleconnect/error_message.h"
#include "appleconnect/hashcash.h"
#include "appleconnect/settings.h"
#include "appleconnect/srp.h"
#include "appleconnect/teams.h"
#include "appleconnect/two_factor_required.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "platform/url.h"

namespace quillbank::appleconnect {
namespace {

// The server chooses the iteration count, so this cap bounds the PBKDF2 work it can demand and
// keeps the later cast to int in range.
constexpr long long kMaxIterations = 1000000;
constexpr int kMaxHashcashBits = 24;
constexpr size_t kMaxHashcashChallenge = 1024;

// The answer to /signin/init.
struct SigninInitResponse {
  long long iteration = 0;
  std::string salt;
  std::string protocol;
  std::string serverPubB;
  platform::Json challenge;
};

SigninInitResponse readInit(const platform::Json& answer) {
  SigninInitResponse init;
  if (!answer.is_object()) throw platform::Error("invalid JSON: the sign-in answer is not an object");
  platform::readInt(answer, "iteration", init.iteration);
  platform::readString(answer, "salt", init.salt);
  platform::readString(answer, "protocol", init.protocol);
  platform::readString(answer, "b", init.serverPubB);
  // The challenge is kept as raw JSON because the final request must return it unchanged, whatever
  // its shape.
  if (answer.contains("c")) init.challenge = answer["c"];
  return init;
}

// Sends the client's public value and reads the server's salt, iterations and B.
SigninInitResponse initExchange(WebClient& client, const platform::Context& ctx, const std::string& widgetKey,
                                const std::string& accountName, const SrpClientKeys& keys) {
  // Only the public value A is sent; the private a stays in the key pair for the proof. The two
  // protocols offered are the ones preparePassword accepts, so a new word here needs a branch
  // there.
  platform::Json body = {
      {"a", platform::base64Encode(keys.A)}, {"accountName", accountName}, {"protocols", {"s2k", "s2k_fo"}}};
  try {
    platform::Json answer = platform::Json::object();
    client.authJSON(ctx, "POST", "/signin/init", widgetKey, "", "", &body, &answer);
    return readInit(answer);
  } catch (const std::exception& e) {
    throw platform::wrap("initialize Apple sign-in", e);
  }
}

// Sends the proofs (with the hashcash stamp when there is one); the status is the outcome.
platform::HttpResponse completeExchange(WebClient& client, const platform::Context& ctx, const std::string& widgetKey,
                                        const std::string& accountName, const platform::Json& challenge,
                                        const SrpProof& proof, const std::string& stamp) {
  // The request is built by hand and sent without JSON decoding because the caller needs the raw
  // status and headers: a 409 is a regular outcome here, not an error.
  platform::HttpRequest request;
  request.method = "POST";
  request.url = client.authBaseURL() + "/signin/complete?isRememberMeEnabled=false";
  setAuthHeaders(request.headers, widgetKey, "", "");
  if (!stamp.empty()) request.headers.emplace_back("X-Apple-HC", stamp);
  platform::Json complete = {
      {"accountName", accountName}, {"c", challenge}, {"m1", proof.m1}, {"m2", proof.m2}, {"rememberMe", false}};
  request.body = platform::encodeJSON(complete);
  return client.send(ctx, std::move(request));
}

}  // namespace

std::string SignIn::authServiceKey(const platform::Context& ctx) {
  platform::Json answer = platform::Json::object();
  std::string authKey, serviceKey;
  try {
    client_.doJSON(ctx, "GET", client_.ascBaseURL() + "/olympus/v1/app/config?hostname=" + kLegacyHostName, nullptr,
                   &answer);
    if (!answer.is_object()) throw platform::Error("invalid JSON: the configuration is not an object");
    platform::readString(answer, "authServiceKey", authKey);
    platform::readString(answer, "serviceKey", serviceKey);
  } catch (const std::exception& e) {
    throw platform::wrap("get Apple auth service key", e);
  }
  // The first key wins unless it is blank after trimming, and only then does the second count.
  // Trimming comes before the emptiness test so that a key of mere blanks is not sent on.
  std::string key = platform::trimSpace(authKey);
  if (key.empty()) key = platform::trimSpace(serviceKey);
  if (key.empty()) platform::fail("the Apple auth service key is empty");
  return key;
}

std::shared_ptr<Session> SignIn::login(const platform::Context& ctx, const std::string& email,
                                       const std::string& password) {
  // The e-mail is trimmed, and this trimmed form is used in both requests and in the proof, which
  // must agree. The password is taken as typed, since blanks may belong to it.
  std::string accountName = platform::trimSpace(email);
  if (accountName.empty()) platform::fail("an Apple Account email is required");
  if (password.empty()) platform::fail("an Apple Account password is required");
  std::string widgetKey = authServiceKey(ctx);

  auto session = std::make_shared<Session>();
  session->client = &client_;
  session->serviceKey = widgetKey;
  session->email = accountName;
  // The two header values must be stored before the throw, because the exception hands this
  // session to the code that completes the second factor. The teams are not loaded on that path.
  if (auto twoFactor = exchange(ctx, widgetKey, accountName, password)) {
    session->appleIDSessionID = twoFactor->sessionID;
    session->scnt = twoFactor->scnt;
    throw TwoFactorRequiredError(session);
  }
  // Runs only after a complete sign-in, and may replace the typed e-mail with the one the service
  // reports.
  Teams(client_).populateSession(ctx, *session);
  return session;
}

std::optional<SignIn::TwoFactorState> SignIn::exchange(const platform::Context& ctx, const std::string& widgetKey,
                                                       const std::string& accountName, const std::string& password) {
  // The same pair must serve both the init request and the proof: the server computes its side
  // from this A, so a fresh pair in between would make the proofs fail.
  SrpClientKeys keys = srpClientKeys();
  SigninInitResponse init = initExchange(client_, ctx, widgetKey, accountName, keys);
  // Checked before the derivation, so neither zero or negative counts nor huge ones reach PBKDF2.
  if (init.iteration < 1 || init.iteration > kMaxIterations)
    platform::fail("invalid Apple password derivation parameters");
  std::string salt = platform::base64Decode(init.salt);
  // The server's chosen protocol decides the form of the hashed password. Both this value and the
  // derived 32-byte key sit in Secret holders, as either would be enough to stand in for the
  // password here.
  platform::Secret prepared(preparePassword(password, init.protocol));
  platform::Secret passwordKey(platform::pbkdf2SHA256(prepared.view(), salt, static_cast<int>(init.iteration), 32));
  std::string serverB = platform::base64Decode(init.serverPubB);
  SrpProof proof = calculateProof(accountName, keys, serverB, passwordKey.view(), salt);
  // Fetched before the final request because the stamp travels in one of its headers; an empty
  // stamp leaves that header out.
  std::string stamp = hashcash(ctx, widgetKey);

  platform::HttpResponse response =
      completeExchange(client_, ctx, widgetKey, accountName, init.challenge, proof, stamp);
  // Declared ahead of the size check and the switch so that it covers every return and throw
  // below, while the default case can still read the body for its message.
  platform::WipeOnExit wipeAnswer(response.body);  // the answer that signs the session in
  if (response.tooLarge) platform::fail("invalid Apple response size");
  switch (response.status) {
    case 200:
      return std::nullopt;
    case 401:
    case 403:
      // Needs no break, as fail throws and does not return; both 401 and 403 end here.
      platform::fail("incorrect Apple Account email or password");
    case 409:
      // The state for the second factor comes from the response headers, not from the body.
      return TwoFactorState{response.header("X-Apple-ID-Session-Id"), response.header("scnt")};
    case 412:
      platform::fail("complete the pending Apple Account prompt in a browser and try again");
    default:
      throw platform::Error(fmt::sprintf("the Apple sign-in failed with status %d: %s", response.status,
                                         appleErrorMessage(response.body)),
                            platform::ErrorKind::status, response.status);
  }
}

std::string SignIn::hashcash(const platform::Context& ctx, const std::string& widgetKey) {
  platform::HttpRequest request;
  request.url = client_.authBaseURL() + "/signin?widgetKey=" + platform::queryEscape(widgetKey);
  platform::HttpResponse response = client_.send(ctx, std::move(request));
  if (response.status != 200) platform::fail("get Apple sign-in challenge: status %d", response.status);
  std::string bitsText = response.header("X-Apple-HC-Bits");
  std::string challenge = response.header("X-Apple-HC-Challenge");
  if (bitsText.empty() || challenge.empty()) return "";
  platform::WholeNumber bits = platform::parseWholeNumber(bitsText, {.plus = false});
  bool fitsInt = bits.fault == platform::NumberFault::none && bits.value >= std::numeric_limits<int>::min() &&
                 bits.value <= std::numeric_limits<int>::max();
  if (!fitsInt) {
    // The header's text is the peer's, so it is not repeated.
    platform::fail("parse Apple sign-in challenge bits: invalid syntax");
  }
  if (bits.value < 0 || bits.value > kMaxHashcashBits || challenge.size() > kMaxHashcashChallenge) {
    platform::fail("invalid Apple sign-in challenge");
  }
  return solveHashcash(ctx, static_cast<int>(bits.value), hashcashDate(), challenge);
}

}  // namespace quillbank::appleconnect
