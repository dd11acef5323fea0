/*
 * Runs the browser sign-in with an authorization code and PKCE, from opening the page to a
 * refreshing token source. authenticate starts a loopback server, sends the user to Google and
 * blocks in Mailboxes::awaitCode, while the server's callbacks post a code or an error there. The
 * code is then exchanged for a token together with the verifier whose hash went out in the
 * address. The server must be listening before the address is built, since its port is part of the
 * redirect.
 */
#include "google/sign_in.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "google/callback.h"
#include "google/user_info.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/loopback_server.h"
#include "platform/url.h"

namespace quillbank::google {

namespace {
// This class is the two one-place mailboxes between the server's threads and the waiting sign-in.
// Posting never blocks: a value for a full mailbox is dropped.
class Mailboxes {
 public:
  void post(CallbackOutcome::Post kind, std::string value) {
    std::lock_guard lock(mutex_);
    auto& box = kind == CallbackOutcome::Post::code ? code_ : error_;
    if (box) {
      // The dropped value may be an authorization code, so it is wiped first.
      platform::wipe(value);
      return;
    }
    box = std::move(value);
    ready_.notify_all();
  }

  // Waits for an error or a code until the context ends; throws the error or the context's error.
  platform::Secret awaitCode(const platform::Context& ctx) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The error is checked before the code and therefore wins if both have arrived. Both come
      // before the context, so a value that is already there counts even when the time has just
      // run out.
      if (error_) platform::fail("%s", *error_);
      // Moving the text out leaves the optional filled, so a second code is still dropped
      // afterwards.
      if (code_) return platform::Secret(std::move(*code_));
      if (ctx.done()) ctx.check();
      // The end of the context does not signal ready_, so the wait wakes at least every 50
      // milliseconds to look at it.
      ready_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  // Wipes a code that was posted but never collected, for example after an error or a timeout.
  ~Mailboxes() {
    if (code_) platform::wipe(*code_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::string> code_;
  std::optional<std::string> error_;
};

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

Token exchangeCode(const platform::Context& ctx, const OAuthClient& client, const std::string& code,
                   const std::string& redirectURI, const std::string& verifier, const SecretHook& onSecret) {
  platform::HttpClient http;
  // Google compares redirect_uri with the one in the authorization address and hashes
  // code_verifier to compare it with the challenge, so both must belong to the same sign-in.
  platform::Query form{{"grant_type", {"authorization_code"}},   {"code", {code}},
                       {"redirect_uri", {redirectURI}},          {"client_id", {client.clientID}},
                       {"client_secret", {client.clientSecret}}, {"code_verifier", {verifier}}};
  try {
    return requestToken(ctx, http, client.tokenURL, platform::encodeQuery(form), onSecret);
  } catch (const std::exception&) {
    // The cause may quote what Google was sent; the user only needs to sign in again.
    platform::fail("google authorization code exchange failed; sign in again");
  }
}
}  // namespace

std::vector<std::string> defaultScopes() {
  return {"https://www.googleapis.com/auth/androidpublisher", "https://www.googleapis.com/auth/cloud-platform",
          "openid", "https://www.googleapis.com/auth/userinfo.email"};
}

std::string randomState() { return platform::base64URLEncode(platform::randomBytes(32)); }

std::string authorizationURL(const Settings& settings, const std::string& clientID, const std::string& redirectURI,
                             const std::vector<std::string>& scopes, const std::string& state,
                             const std::string& challenge) {
  // Offline access asks for a refresh token, and the consent prompt makes Google issue one even if
  // the user has agreed before.
  platform::Query query{{"response_type", {"code"}},
                        {"client_id", {clientID}},
                        {"redirect_uri", {redirectURI}},
                        {"scope", {join(scopes)}},
                        {"state", {state}},
                        {"access_type", {"offline"}},
                        {"prompt", {"consent"}},
                        {"code_challenge_method", {"S256"}},
                        {"code_challenge", {challenge}}};
  return settings.authorizationURL + "?" + platform::encodeQuery(query);
}

Credentials authenticate(const platform::Context& parent, const std::string& clientID, const std::string& clientSecret,
                         std::vector<std::string> scopes, const OpenAuthorization& open, const Settings& settings,
                         const SecretHook& onSecret) {
  // One deadline, five minutes by default, covers the wait for the user, the code exchange and the
  // e-mail lookup together.
  platform::Context ctx = parent.withTimeout(settings.signInTimeout);
  if (clientID.empty()) {
    platform::fail(
        "google browser sign-in needs a Google \"Desktop app\" OAuth client; set "
        "QUILLBANK_GOOGLE_CLIENT_ID and QUILLBANK_GOOGLE_CLIENT_SECRET");
  }
  if (scopes.empty()) scopes = defaultScopes();
  // The verifier stays in this process until the exchange; the browser sees only its SHA-256 hash
  // as the challenge.
  std::string verifier = platform::base64URLEncode(platform::randomBytes(32));
  std::string state = randomState();
  std::string challenge = platform::base64URLEncode(platform::sha256(verifier));

  // The server's callbacks hold their own references, so the mailboxes live as long as either
  // callback does.
  auto mailboxes = std::make_shared<Mailboxes>();
  std::optional<platform::LoopbackServer> server;
  try {
    server.emplace(
        "/callback",
        [mailboxes, state](const platform::LoopbackRequest& request) {
          CallbackOutcome outcome = handleCallback(request.method, request.rawQuery, state);
          if (outcome.post != CallbackOutcome::Post::nothing) mailboxes->post(outcome.post, std::move(outcome.value));
          return outcome.response;
        },
        [mailboxes](const std::string& reason) { mailboxes->post(CallbackOutcome::Post::error, reason); });
  } catch (const platform::Error& e) {
    throw platform::wrap("start loopback listener", e);
  }
  // The same string is used for the authorization address and the exchange, because the two must
  // be identical.
  std::string redirectURI = "http://127.0.0.1:" + std::to_string(server->port()) + "/callback";
  if (open) open(authorizationURL(settings, clientID, redirectURI, scopes, state, challenge));

  platform::Secret code = mailboxes->awaitCode(ctx);
  // The hook learns the code before the exchange sends it out.
  if (onSecret) onSecret(code.text());
  OAuthClient client{clientID, clientSecret, settings.tokenURL};
  Token token = exchangeCode(ctx, client, code.text(), redirectURI, verifier, onSecret);
  platform::wipe(verifier);
  server->close();

  Credentials credentials;
  // The token source takes over the token, so the e-mail lookup below has to go through it.
  credentials.tokenSource = std::make_shared<RefreshingTokenSource>(client, std::move(token), onSecret);
  try {
    credentials.email = fetchEmail(ctx, *credentials.tokenSource, settings.userinfoURL);
  } catch (const std::exception&) {
    // The e-mail is only informative; the sign-in stands without it.
  }
  return credentials;
}

}  // namespace quillbank::google
