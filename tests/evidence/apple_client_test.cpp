/*
 * Runs AppleClient against two App Store fakes, one for production and one for the sandbox, and
 * checks how answers are classified, which host is asked, how the bearer token is made and reused,
 * and that no secret reaches a message. One manual clock drives the client and both fakes, so
 * token ages are exact and nothing waits. The fakes answer from their registered transactions
 * unless a test queues an answer first. The fixture's fetch() builds a new client per call, so
 * tests of token reuse keep one client instead. The client reports the key and its tokens through
 * a callback that fills secrets_.
 */
#include "evidence/apple_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/app_store_fake.h"
#include "fakes/manual_clock.h"
#include "fakes/test_keys.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/jwt.h"

namespace quillbank::evidence {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::AppStoreFake;
using testing::FakeResponse;
using testing::jsonResponse;
namespace keys = testing::keys;

// Registered by the fixture with the production fake only; the sandbox does not know it.
constexpr const char* kFound = "2000000123456789";

// Made once and kept, because keys::p256() gives a different key on each call. Client and fakes
// must share this one, or the fakes refuse the token's signature, as
// ARefusedTokenStopsWithWhatToCheck shows on purpose.
const std::string& appKey() {
  static const std::string kKey = keys::p256();
  return kKey;
}

class AppleClientTest : public ::testing::Test {
 protected:
  AppleClientTest() : production_({.keyPEM = appKey()}), sandbox_({.keyPEM = appKey()}, "Sandbox") {
    // The fakes judge a token's times by the same clock the client signs with. On real time, a
    // token stamped by the manual clock could look expired or not yet valid.
    production_.setClock([this] { return clock_(); });
    sandbox_.setClock([this] { return clock_(); });
    production_.addTransaction(kFound);
  }

  // The lambdas hold the fixture's this pointer, so a transport, and a client made from it, must
  // not outlive the test. Tests change single members of the result to record, fail or limit
  // requests.
  StoreTransport transport() {
    return {.send = [this](const platform::Context& c, const platform::HttpRequest& r) { return http_.send(c, r); },
            .now = [this] { return clock_(); }};
  }

  // The IDs are those the production fake expects. Passing another key changes only the signature,
  // so a refusal then has a single cause.
  AppleCredential credential(std::string key = appKey()) {
    const AppStoreFake::App& app = production_.app();
    return {platform::Secret(std::move(key)), app.keyID, app.issuerID, app.bundleID};
  }

  std::unique_ptr<AppleClient> client(StoreTransport transport, std::string key = appKey()) {
    return std::make_unique<AppleClient>(credential(std::move(key)), production_.origin(), sandbox_.origin(),
                                         std::move(transport), [this](const std::string& s) { secrets_.push_back(s); });
  }
  std::unique_ptr<AppleClient> client() { return client(transport()); }

  // A new client each time, so no token carries over from one call to the next.
  FetchResult fetch(const std::string& id, Environment environment = Environment::production) {
    return client()->fetch(context_, id, environment);
  }

  // Declared first and so destroyed last: the fakes' clock lambdas read it for as long as they
  // live.
  testing::ManualClock clock_;
  platform::Context context_;
  AppStoreFake production_, sandbox_;
  // Closed before the fakes stop, which would otherwise wait for its idle connections.
  platform::HttpClient http_;
  std::vector<std::string> secrets_;
};

// Each answer of Get Transaction Info, and what the scheduler is told of it.
TEST_F(AppleClientTest, ClassifiesEachAnswer) {
  // Both IDs get a 200 with a signed transaction that is not the one wanted: the first names
  // another bundle, the second carries another transaction ID. Only the signed content tells them
  // from a hit.
  production_.addTransaction("2000000000000002", {.bundleID = "com.other.app"});
  production_.addTransaction("2000000000000003", {.transactionID = "2000000000000999"});
  struct Case {
    const char* name;
    std::string id;
    // Empty lets the fake answer from its registered transactions; a value is sent in place of
    // that answer.
    std::optional<FakeResponse> queued;
    FetchKind kind;
    // Compared only in permanent rows. The other rows hold Outcome::fetched just to fill the
    // field.
    Outcome outcome;
    int status;
  };
  auto body = [](long long code) { return AppStoreFake::errorBody(code, "some text"); };
  // Similar answers are told apart by their body. A 404 with Apple's error code is permanent for
  // that ID, while a 404 with "{}" stops the run. A 200 with a malformed signed text is permanent,
  // while one with no signed text at all is transient and can be tried again.
  std::vector<Case> cases = {
      {"found", kFound, std::nullopt, FetchKind::fetched, Outcome::fetched, 200},
      {"not found", "2000000000000001", std::nullopt, FetchKind::permanent, Outcome::notFound, 404},
      {"invalid ID", "2000000000000004", jsonResponse(body(4000006), 400), FetchKind::permanent, Outcome::invalidID,
       400},
      {"another app's", "2000000000000002", std::nullopt, FetchKind::permanent, Outcome::otherApp, 200},
      {"another transaction", "2000000000000003", std::nullopt, FetchKind::permanent, Outcome::otherApp, 200},
      {"not a JWS", kFound, jsonResponse(R"({"signedTransactionInfo":"a.b"})"), FetchKind::permanent, Outcome::otherApp,
       200},
      {"no signed transaction", kFound, jsonResponse("{}"), FetchKind::transient, Outcome::fetched, 200},
      {"too large", kFound, jsonResponse(std::string(70000, ' ') + "{}"), FetchKind::transient, Outcome::fetched, 200},
      {"404 without Apple's code", kFound, jsonResponse("{}", 404), FetchKind::stop, Outcome::fetched, 404},
      {"429", kFound, AppStoreFake::throttled(1767225600123), FetchKind::throttled, Outcome::fetched, 429},
      {"500", kFound, AppStoreFake::serverError(500), FetchKind::transient, Outcome::fetched, 500},
      {"503", kFound, AppStoreFake::serverError(503), FetchKind::transient, Outcome::fetched, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.queued) production_.answerNext(*c.queued);
    FetchResult result = fetch(c.id);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.status, c.status);
    if (c.kind == FetchKind::permanent) {
      EXPECT_EQ(result.outcome, c.outcome);
    }
    // A payload comes only with a fetched result; for every other kind it must be empty.
    EXPECT_EQ(result.payload, c.kind == FetchKind::fetched ? production_.signedTransaction(c.id) : "");
  }
  // Shows that the rows were decided by their answers and not by a refused token.
  EXPECT_TRUE(production_.refusals().empty());
}

TEST_F(AppleClientTest, RetryAfterIsAUnixTimeInMilliseconds) {
  production_.answerNext(AppStoreFake::throttled(1767225612345));
  FetchResult result = fetch(kFound);
  ASSERT_EQ(result.kind, FetchKind::throttled);
  ASSERT_TRUE(result.resumeAt.has_value());
  // 1767225612345 ms is 2026-01-01 00:00:12.345 UTC. The value is a point in time, not a delay in
  // seconds, and its milliseconds are kept.
  EXPECT_EQ(*result.resumeAt, system_clock::time_point(milliseconds(1767225612345)));

  FakeResponse unreadable = AppStoreFake::throttled(0);
  // Replaces the fake's header with text that is not a number. The 429 still counts as throttled,
  // only without a time to resume.
  unreadable.headers = {{"Retry-After", "soon"}};
  production_.answerNext(unreadable);
  result = fetch(kFound);
  EXPECT_EQ(result.kind, FetchKind::throttled);
  EXPECT_FALSE(result.resumeAt.has_value());  // the scheduler's own pause applies
}

// The client signs with a key the fake does not know, under the right IDs. The result is stop and
// not permanent, since the fault lies with the credential and would meet the next transaction too.
TEST_F(AppleClientTest, ARefusedTokenStopsWithWhatToCheck) {
  FetchResult result = client(transport(), keys::p256())->fetch(context_, kFound, Environment::production);
  EXPECT_EQ(result.kind, FetchKind::stop);
  EXPECT_EQ(result.status, 401);
  for (const char* item : {"key file", "key ID", "issuer ID", "bundle ID"})
    EXPECT_NE(result.message.find(item), std::string::npos) << item;
  // Exactly one refusal: the client does not send the request again after a 401.
  EXPECT_EQ(production_.refusals(), std::vector<std::string>{"signature"});
}

// An ID becomes part of the request path, so "2000/../1" could address something else. The list
// also has an empty ID, a letter, a space, a sign and 65 digits, which is over the accepted
// length.
TEST_F(AppleClientTest, IDsThatCannotBeApplesAreRefusedUnsent) {
  for (std::string id : std::vector<std::string>{"", "12a4", "2000/../1", "1 2", "-1", std::string(65, '1')}) {
    SCOPED_TRACE(id);
    FetchResult result = fetch(id);
    EXPECT_EQ(result.kind, FetchKind::permanent);
    EXPECT_EQ(result.outcome, Outcome::invalidID);
    // Zero stands for no HTTP answer, as it does after a network failure.
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_TRUE(production_.server().received().empty());
}

// The ID exists only in the sandbox. Production and unknown both ask the production host and get
// notFound; only sandbox finds it.
TEST_F(AppleClientTest, TheEnvironmentPicksTheHost) {
  sandbox_.addTransaction("2000000000000077");
  auto apple = client();
  EXPECT_EQ(apple->fetch(context_, "2000000000000077", Environment::production).outcome, Outcome::notFound);
  EXPECT_EQ(apple->fetch(context_, "2000000000000077", Environment::unknown).outcome, Outcome::notFound);
  FetchResult result = apple->fetch(context_, "2000000000000077", Environment::sandbox);
  EXPECT_EQ(result.kind, FetchKind::fetched);
  EXPECT_EQ(result.payload, sandbox_.signedTransaction("2000000000000077"));
  // Two requests there and one at the sandbox: a notFound is not followed by a try at the other
  // host.
  EXPECT_EQ(production_.server().received().size(), 2u);
  EXPECT_EQ(sandbox_.server().received().size(), 1u);
}

TEST_F(AppleClientTest, NetworkFailuresAreTransient) {
  StoreTransport failing = transport();
  failing.send = [](const platform::Context&, const platform::HttpRequest&) -> platform::HttpResponse {
    // The thrown text names the URL. The result must carry the client's own fixed sentence
    // instead.
    throw platform::Error("GET http://127.0.0.1:1/inApps/v1/transactions/1: connection refused");
  };
  FetchResult result = client(failing)->fetch(context_, kFound, Environment::production);
  EXPECT_EQ(result.kind, FetchKind::transient);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "network error talking to the App Store");
}

TEST_F(AppleClientTest, EachRequestIsOneExchangeWithTheSetTimeLimitAndBound) {
  // Copies of the requests, taken before they are passed on to the real HTTP client, so the fake
  // still answers them.
  std::vector<platform::HttpRequest> sent;
  StoreTransport recording = transport();
  recording.timeout = milliseconds(1234);
  recording.send = [&](const platform::Context& c, const platform::HttpRequest& r) {
    sent.push_back(r);
    return http_.send(c, r);
  };
  EXPECT_EQ(client(recording)->fetch(context_, "2000000000000001", Environment::production).outcome, Outcome::notFound);
  // A notFound is final after one exchange; nothing is retried inside the client.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, production_.origin() + "/inApps/v1/transactions/2000000000000001");
  EXPECT_EQ(sent[0].timeout, milliseconds(1234));
  EXPECT_EQ(sent[0].maxBody, kMaxAppleAnswerBytes);
}

// The bearer token has every member Apple checks, and lives far less than the hour allowed.
TEST_F(AppleClientTest, TheBearerTokenHasApplesHeaderAndClaims) {
  std::string token = client()->bearerToken().text();
  platform::VerifiedJwt jwt = platform::verifyJWT(platform::JwtKey::fromPublicPEM(appKey()), token);
  ASSERT_EQ(jwt.fault, platform::JwtFault::none);
  const AppStoreFake::App& app = production_.app();
  EXPECT_EQ(jwt.header, platform::Json({{"alg", "ES256"}, {"kid", app.keyID}, {"typ", "JWT"}}));
  long long iat = std::chrono::duration_cast<seconds>(clock_().time_since_epoch()).count();
  // Whole objects are compared, so an additional claim fails as well as a missing one. The token
  // lives 1200 seconds, 20 minutes; with reuse ending at ten, a token in use has more than ten
  // minutes left.
  EXPECT_EQ(jwt.claims, platform::Json({{"iss", app.issuerID},
                                        {"iat", iat},
                                        {"exp", iat + 1200},
                                        {"aud", "appstoreconnect-v1"},
                                        {"bid", app.bundleID}}));
}

// One token serves every request for up to ten minutes; then, or when the clock went back before the
// token's making, a new one.
TEST_F(AppleClientTest, TheTokenIsReusedForTenMinutesThenRenewed) {
  struct Step {
    system_clock::duration advance;
    bool renewed;
  };
  // Advances add up. The token made in step 0 is reused at 9:59 and replaced at exactly 10:00, so
  // the limit itself is already too old. That second token is reused at 5:00; going back six
  // minutes then puts the clock one minute before its making, so a third is made. Ten minutes
  // later comes a fourth, still in use at 9:59.
  std::vector<Step> steps = {{seconds(0), true},
                             {seconds(0), false},
                             {minutes(9) + seconds(59), false},
                             {seconds(1), true},
                             {minutes(5), false},
                             {-minutes(6), true},
                             {minutes(10), true},
                             {minutes(10) - seconds(1), false}};
  auto apple = client();
  std::string previous;
  size_t registered = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock_.advance(steps[i].advance);
    EXPECT_EQ(apple->fetch(context_, kFound, Environment::production).kind, FetchKind::fetched);
    std::string token = production_.acceptedTokens().back();
    // previous starts empty, so the first token counts as renewed. The tokens are read from the
    // fake and are therefore the ones really sent.
    EXPECT_EQ(token != previous, steps[i].renewed);
    if (steps[i].renewed) ++registered;
    previous = token;
  }
  EXPECT_TRUE(production_.refusals().empty());
  // Four steps renew, so five secrets in all.
  EXPECT_EQ(secrets_.size(), 1 + registered);  // the key text, then each token as it was made
}

// Requests in flight on several threads share one token, made once.
TEST_F(AppleClientTest, ConcurrentRequestsShareOneToken) {
  StoreTransport perThread = transport();
  perThread.send = [](const platform::Context& c, const platform::HttpRequest& r) {
    thread_local platform::HttpClient http;  // one connection per thread, as the fetch's transport keeps them
    return http.send(c, r);
  };
  auto apple = client(perThread);
  std::vector<std::thread> threads;
  std::atomic<int> fetched{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i)
        fetched += apple->fetch(context_, kFound, Environment::production).kind == FetchKind::fetched;
    });
  }
  // Joined before the fake's tokens and secrets_ are read, so no thread is still adding to them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fetched, 32);
  std::vector<std::string> tokens = production_.acceptedTokens();
  ASSERT_EQ(tokens.size(), 32u);
  // The clock stands still, so a second token would have the same claims. The count of secrets_
  // below shows as well that only one was made.
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), tokens[0]), 32);
  EXPECT_EQ(secrets_.size(), 2u);  // the key text and the one token
}

TEST_F(AppleClientTest, TheKeyMustBeAP256PKCS8Key) {
  // An RSA key is the wrong kind of key, and a SEC1 file holds the right curve in the wrong
  // container. Both must be refused when the client is built, before any request.
  for (std::string key : {keys::rsa(), keys::sec1P256()}) {
    try {
      client(transport(), key);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Error& e) {
      // The first 20 characters of the base64 body are enough to find a leak, even if the message
      // cuts the key short.
      EXPECT_EQ(std::string(e.what()).find(keys::body(key).substr(0, 20)), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(client(transport(), "not a key"), platform::Error);
}

// No message carries the key, a token or what a peer echoed of them.
TEST_F(AppleClientTest, NoSecretReachesAMessage) {
  auto apple = client();
  // The clock does not move, so this is the token the same client sends below, and the echoes hold
  // a token that is really in use.
  std::string token = apple->bearerToken().text();
  std::string echo = R"({"errorCode": 4000000, "errorMessage": "Bearer )" + token + "\"}";
  // The same echo under six statuses, so that the message of each kind of answer is checked and
  // not just one.
  std::vector<FakeResponse> echoes = {jsonResponse(echo, 400), jsonResponse(echo, 403), jsonResponse(echo, 500),
                                      jsonResponse(echo, 429), jsonResponse(echo, 404), jsonResponse(echo, 200)};
  std::vector<std::string> messages;
  for (const FakeResponse& response : echoes) {
    production_.answerNext(response);
    messages.push_back(apple->fetch(context_, kFound, Environment::production).message);
  }
  // A seventh message, from the 401 path. This client reports its own key and token to secrets_
  // too, so the loop below looks for them as well.
  messages.push_back(client(transport(), keys::p256())->fetch(context_, kFound, Environment::production).message);
  ASSERT_GE(secrets_.size(), 2u);
  EXPECT_EQ(secrets_[0], appKey());
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    // Needed beside the loop over secrets_: the first 24 characters of the key text are only its
    // PEM header line, so the key's body is searched for by itself.
    EXPECT_EQ(message.find(keys::body(appKey()).substr(0, 16)), std::string::npos);
    for (const std::string& secret : secrets_) EXPECT_EQ(message.find(secret.substr(0, 24)), std::string::npos);
    // "eyJ" is how base64url writes the opening {" of a JSON object, the start of a JWT's header
    // and claims.
    EXPECT_EQ(message.find("eyJ"), std::string::npos);  // no JWT segment at all
  }
}

}  // namespace
}  // namespace quillbank::evidence
