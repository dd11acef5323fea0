#include "evidence/google_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/manual_clock.h"
#include "fakes/play_orders_fake.h"
#include "fakes/test_keys.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/jwt.h"
#include "platform/url.h"

namespace quillbank::evidence {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::PlayOrdersFake;
namespace keys = testing::keys;

constexpr const char* kPackage = "com.example.quill";

// The function-local static makes keys::rsa() run once, so the key file that signs and the fake
// that verifies hold the same PEM throughout the test program.
const std::string& rsaKey() {
  static const std::string kKey = keys::rsa();
  return kKey;
}

// The transport, the hook and the fake's clock all capture this, so clients and token providers
// must not outlive the fixture. Tests keep them as locals, which are gone before its members are
// destroyed.
class GoogleClientTest : public ::testing::Test {
 protected:
  // The fake reads the same clock as the client, so advancing clock_ ages a token on both sides at
  // once. The two orders carry different products, which the product check relies on.
  GoogleClientTest() : fake_(kPackage, {.keyPEM = rsaKey()}) {
    fake_.setClock([this] { return clock_(); });
    fake_.addOrder("GPA.3312-5678-9012-34567", {"token-a", "pro.monthly"});
    fake_.addOrder("GPA.3312-5678-9012-34568", {"token-b", "lifetime", false});
  }

  // Only send and now are set; the other members keep their defaults. Tests copy the result and
  // replace a member to fail, record or time the traffic.
  StoreTransport transport() {
    return {.send = [this](const platform::Context& c, const platform::HttpRequest& r) { return http_.send(c, r); },
            .now = [this] { return clock_(); }};
  }
  SecretHook hook() {
    return [this](const std::string& s) { secrets_.push_back(s); };
  }
  // Reads the key file anew on each call, so a test may edit the returned key without touching
  // another's. Each call also reports to secrets_ again.
  ServiceAccountKey key() { return readServiceAccountKey(fake_.keyFile(rsaKey()), hook()); }
  // A new provider holds no token yet, so the first fetch through it has to ask for a grant.
  std::shared_ptr<ServiceAccountTokens> serviceAccount(const ServiceAccountKey& key) {
    return std::make_shared<ServiceAccountTokens>(key, transport(), hook());
  }
  GoogleClient client(std::shared_ptr<AccessTokens> tokens) {
    return GoogleClient(fake_.origin(), kPackage, std::move(tokens), transport());
  }
  GoogleClient client() { return client(serviceAccount(key())); }

  // Declared before fake_, hence destroyed after it: the fake's clock callback reads clock_ for as
  // long as the fake lives.
  testing::ManualClock clock_;
  platform::Context context_;
  PlayOrdersFake fake_;
  // Closed before the fake stops, which would otherwise wait for its idle connections.
  platform::HttpClient http_;
  std::vector<std::string> secrets_;
};

TEST_F(GoogleClientTest, AGrantedTokenFetchesTheOrdersPurchaseTokens) {
  GoogleClient play = client();
  // The second request names no product, so its order is accepted whatever was bought. Both IDs
  // travel in one batch and need one grant, as the counts below confirm.
  std::vector<FetchResult> results =
      play.fetch(context_, {{"GPA.3312-5678-9012-34567", "pro.monthly"}, {"GPA.3312-5678-9012-34568", ""}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].kind, FetchKind::fetched);
  EXPECT_EQ(results[0].payload, "token-a");
  EXPECT_EQ(results[1].payload, "token-b");
  EXPECT_TRUE(fake_.grantRefusals().empty());
  EXPECT_EQ(fake_.issuedTokens().size(), 1u);
  EXPECT_EQ(fake_.batches(),
            (std::vector<std::vector<std::string>>{{"GPA.3312-5678-9012-34567", "GPA.3312-5678-9012-34568"}}));
}

// The assertion carries every member Google checks, signed with the key.
TEST_F(GoogleClientTest, TheAssertionHasGooglesHeaderAndClaims) {
  ServiceAccountKey account = key();
  // Signs at the manual clock's time without sending anything. The clock does not move before iat
  // is computed below, so the claims can be compared for equality.
  platform::Secret assertion = serviceAccount(account)->assertion(clock_());
  platform::VerifiedJwt jwt = platform::verifyJWT(platform::JwtKey::fromPublicPEM(rsaKey()), assertion.text());
  // Stops here on any fault, since header and claims mean something only once the signature has
  // been verified.
  ASSERT_EQ(jwt.fault, platform::JwtFault::none);
  EXPECT_EQ(jwt.header, platform::Json({{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "0123456789abcdef"}}));
  long long iat = std::chrono::duration_cast<seconds>(clock_().time_since_epoch()).count();
  EXPECT_EQ(jwt.claims, platform::Json({{"iss", account.clientEmail},
                                        {"scope", "https://www.googleapis.com/auth/androidpublisher"},
                                        {"aud", fake_.tokenURI()},
                                        {"iat", iat},
                                        {"exp", iat + 3600}}));
}

// Each answer of the token endpoint, as the batch that needed the token reports it.
TEST_F(GoogleClientTest, ClassifiesTheGrantsAnswers) {
  // A well-formed RSA key that signs correctly but is not the one the fake verifies with, so the
  // refusal comes from the signature and not from parsing.
  std::string otherKey = keys::pkcs8(keys::generate("RSA"));
  // A null edit leaves the key as read, and an empty queued lets the fake judge the grant itself.
  // The message is searched for as a substring, so "" matches any text.
  struct Case {
    const char* name;
    std::function<void(ServiceAccountKey&)> edit;
    std::optional<FakeResponse> queued;
    FetchKind kind;
    std::string message;  // a part of it
  };
  FakeResponse throttled = jsonResponse(R"({"error":"rate_limit_exceeded"})", 429);
  throttled.headers = {{"Retry-After", "30"}};
  // The order matters: the three edited keys are refused by the fake's own checks, and the list
  // compared after the loop expects signature, kid and iss in that sequence. Queued answers add
  // nothing to it.
  std::vector<Case> cases = {
      {"accepted", nullptr, std::nullopt, FetchKind::fetched, ""},
      {"another key", [&](ServiceAccountKey& k) { k.privateKeyPEM = platform::Secret(otherKey); }, std::nullopt,
       FetchKind::stop, "invalid_grant"},
      {"another key ID", [](ServiceAccountKey& k) { k.privateKeyID = "fedcba9876543210"; }, std::nullopt,
       FetchKind::stop, "invalid_grant"},
      {"another account", [](ServiceAccountKey& k) { k.clientEmail = "other@my-project-123.iam.gserviceaccount.com"; },
       std::nullopt, FetchKind::stop, "invalid_grant"},
      {"another refusal", nullptr, jsonResponse(R"({"error":"invalid_client"})", 401), FetchKind::stop,
       "token request (HTTP 401)"},
      {"no token", nullptr, jsonResponse(R"({"token_type":"Bearer"})"), FetchKind::transient,
       "without an access token"},
      {"429", nullptr, throttled, FetchKind::throttled, "HTTP 429"},
      {"503", nullptr, jsonResponse("{}", 503), FetchKind::transient, "HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceAccountKey account = key();
    if (c.edit) c.edit(account);
    if (c.queued) fake_.answerNextGrant(*c.queued);
    // A new provider per case is needed because a token kept from the accepted case would spare
    // the later ones their grant, and the queued answers would go unused.
    FetchResult result = client(serviceAccount(account)).fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0];
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    // The wait counts from the time of the answer. With Retry-After 30 and a clock that stands
    // still, resumeAt is exactly 30 seconds ahead.
    if (c.kind == FetchKind::throttled) {
      EXPECT_EQ(result.resumeAt, clock_() + seconds(30));
    }
  }
  EXPECT_EQ(fake_.grantRefusals(), (std::vector<std::string>{"signature", "kid", "iss"}));
}

// A token (3,599 s) serves until five minutes before its end; then a new one is asked for.
TEST_F(GoogleClientTest, TheTokenIsRenewedBeforeItExpires) {
  // The advance is relative to the previous step, while grants is the running total of tokens
  // issued so far.
  struct Step {
    system_clock::duration advance;
    size_t grants;
  };
  // Renewal is due at 3,599 − 300 = 3,299 s. The steps reach 0, 3,240 and 3,298 s on the first
  // token, then 3,299 s, which asks for the second. That one is 1,800 s old at the next step and
  // 3,300 s old at the last, so a third is issued.
  std::vector<Step> steps = {{seconds(0), 1}, {minutes(54), 1}, {seconds(58), 1},
                             {seconds(1), 2}, {minutes(30), 2}, {minutes(25), 3}};
  // One client serves all steps, since its provider holds the token whose age is being tested.
  GoogleClient play = client();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock_.advance(steps[i].advance);
    EXPECT_EQ(play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].kind, FetchKind::fetched);
    EXPECT_EQ(fake_.issuedTokens().size(), steps[i].grants);
  }
}

// Batches in flight on several threads wait for one grant rather than each asking for a token.
TEST_F(GoogleClientTest, ConcurrentBatchesShareOneGrant) {
  StoreTransport perThread = transport();
  // Each thread sends through an HttpClient of its own instead of sharing http_. A thread_local is
  // destroyed when its thread ends, so the workers' clients are gone once they are joined.
  perThread.send = [](const platform::Context& c, const platform::HttpRequest& r) {
    thread_local platform::HttpClient http;
    return http.send(c, r);
  };
  // All threads use this one client and thus one provider; with a provider each there would be
  // eight grants to count.
  GoogleClient play(fake_.origin(), kPackage, std::make_shared<ServiceAccountTokens>(key(), perThread, hook()),
                    perThread);
  std::vector<std::thread> threads;
  std::atomic<int> fetched{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        // The comparison adds 1 or 0, so 8 threads with 3 fetches each come to 24 if all succeed.
        fetched += play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].kind == FetchKind::fetched;
      }
    });
  }
  // Joining comes before the counts are read, as the threads also use locals of this test by
  // reference.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fetched, 24);
  EXPECT_EQ(fake_.issuedTokens().size(), 1u);
  // Only the grant is shared: each fetch still sends its own batch.
  EXPECT_EQ(fake_.batches().size(), 24u);
}

TEST_F(GoogleClientTest, AGivenTokenIsUsedAsItIs) {
  // The fake did not issue this token, so it has to be told to accept it. That issuedTokens()
  // stays empty shows no grant was made.
  fake_.acceptToken("ya29.given-token-5521");
  auto given =
      std::make_shared<GivenTokens>([](const platform::Context&) { return std::string("ya29.given-token-5521"); });
  EXPECT_EQ(client(given).fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].payload, "token-a");
  EXPECT_TRUE(fake_.issuedTokens().empty());

  // The provider's exception does not leave fetch; it becomes a stop result with the error's text
  // after a fixed prefix. The lambda needs its explicit return type because a body that only
  // throws would deduce void.
  auto failing = std::make_shared<GivenTokens>(
      [](const platform::Context&) -> std::string { throw platform::Error("google token refresh failed (HTTP 400)"); });
  FetchResult result = client(failing).fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0];
  EXPECT_EQ(result.kind, FetchKind::stop);
  EXPECT_EQ(result.message, "could not get a Google access token: google token refresh failed (HTTP 400)");
}

// Each answer of orders:batchGet other than the orders.
TEST_F(GoogleClientTest, ClassifiesTheBatchsAnswers) {
  auto withRetryAfter = [](std::string value) {
    FakeResponse response = jsonResponse(PlayOrdersFake::errorBody(429, "Quota exceeded.", "RESOURCE_EXHAUSTED"), 429);
    response.headers = {{"Retry-After", std::move(value)}};
    return response;
  };
  // status is what the result must report, which may differ from the HTTP status queued. resumeIn
  // is relative to the clock, and nullopt means that no resume time may be set.
  struct Case {
    const char* name;
    FakeResponse queued;
    FetchKind kind;
    int status;
    std::optional<system_clock::duration> resumeIn;
  };
  // The date case needs the manual clock to start at 2026-01-01 00:00:00 GMT, ten minutes before
  // the header's date. "later" is neither seconds nor a date, so the result is throttled without a
  // time. A 400 for a single ID is reported as 404, like an unknown order. Readable HTTP 200 JSON
  // whose orders is not an array counts as transient.
  std::vector<Case> cases = {
      {"401", jsonResponse(PlayOrdersFake::errorBody(401, "Invalid.", "UNAUTHENTICATED"), 401), FetchKind::stop, 401},
      {"403", jsonResponse(PlayOrdersFake::errorBody(403, "Denied.", "PERMISSION_DENIED"), 403), FetchKind::stop, 403},
      {"429 in seconds", withRetryAfter("120"), FetchKind::throttled, 429, seconds(120)},
      {"429 until a date", withRetryAfter("Thu, 01 Jan 2026 00:10:00 GMT"), FetchKind::throttled, 429, minutes(10)},
      {"429 without a wait", withRetryAfter("later"), FetchKind::throttled, 429, std::nullopt},
      {"500", jsonResponse(PlayOrdersFake::errorBody(500, "Backend.", "INTERNAL"), 500), FetchKind::transient, 500},
      {"503", jsonResponse("", 503), FetchKind::transient, 503},
      {"unreadable orders", jsonResponse(R"({"orders": {"orderId": 1}})"), FetchKind::transient, 200},
      {"404 for the one ID", jsonResponse(PlayOrdersFake::errorBody(404, "Not found.", "NOT_FOUND"), 404),
       FetchKind::permanent, 404},
      {"400 for the one ID", jsonResponse(PlayOrdersFake::errorBody(400, "Invalid.", "INVALID_ARGUMENT"), 400),
       FetchKind::permanent, 404},
      {"409", jsonResponse(PlayOrdersFake::errorBody(409, "Conflict.", "ABORTED"), 409), FetchKind::stop, 409},
  };
  GoogleClient play = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answerNextBatch(c.queued);
    // Asking for one ID keeps each case to one call: a refused batch of one cannot be halved, so
    // the queued answer decides the result.
    FetchResult result = play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0];
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.status, c.status);
    if (c.kind == FetchKind::permanent) {
      EXPECT_EQ(result.outcome, Outcome::notFound);
    }
    if (c.kind == FetchKind::throttled) {
      // Checks presence before the value, so that the dereference below happens only when a time
      // is expected.
      EXPECT_EQ(result.resumeAt.has_value(), c.resumeIn.has_value());
      if (c.resumeIn) {
        EXPECT_EQ(*result.resumeAt, clock_() + *c.resumeIn);
      }
    }
    if (c.status == 401 || c.status == 403) {
      EXPECT_NE(result.message.find(
                    "the service account needs Play Console access to the app, which quillbank setup google grants"),
                std::string::npos)
          << result.message;
    }
  }
}

TEST_F(GoogleClientTest, NetworkFailuresAreTransient) {
  StoreTransport failing = transport();
  // Throws in place of any exchange. With a given token the batch call is the first to hit it;
  // with a service account it is the grant. The messages tell the two apart and leave out the
  // exception's text.
  failing.send = [](const platform::Context&, const platform::HttpRequest&) -> platform::HttpResponse {
    throw platform::Error("connection refused");
  };
  fake_.acceptToken("ya29.given-token-5521");
  GoogleClient play(fake_.origin(), kPackage,
                    std::make_shared<GivenTokens>([](const platform::Context&) { return "ya29.given-token-5521"; }),
                    failing);
  FetchResult result = play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0];
  EXPECT_EQ(result.kind, FetchKind::transient);
  EXPECT_EQ(result.message, "network error talking to Google Play");

  // The grant's own exchange fails the same way.
  result =
      GoogleClient(fake_.origin(), kPackage, std::make_shared<ServiceAccountTokens>(key(), failing, hook()), failing)
          .fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0];
  EXPECT_EQ(result.kind, FetchKind::transient);
  EXPECT_EQ(result.message, "network error talking to Google's token endpoint");
}

// Through the stand-in, which refuses a whole batch for one unknown ID: the two unknown IDs among
// ten are each asked for alone before they are reported, and the other eight are fetched.
TEST_F(GoogleClientTest, HalvingIsolatesTwoUnknownOrdersAmongTen) {
  std::vector<OrderRequest> requests;
  for (int i = 0; i < 10; ++i) {
    std::string id = "GPA.1000-2000-3000-4000" + std::to_string(i);
    requests.push_back({id, "pro.monthly"});
    // Orders 2 and 7 are never added, so the fake does not know them. They fall into different
    // halves of ten, which means both halves are refused and must be split further.
    if (i != 2 && i != 7) fake_.addOrder(id, {"token-" + std::to_string(i), "pro.monthly"});
  }
  GoogleClient play = client();
  std::vector<FetchResult> results = play.fetch(context_, requests);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i == 2 || i == 7) {
      EXPECT_EQ(results[i].outcome, Outcome::notFound);
      EXPECT_EQ(results[i].kind, FetchKind::permanent);
    } else {
      EXPECT_EQ(results[i].payload, "token-" + std::to_string(i));
    }
  }
  auto batches = fake_.batches();
  // A recorded batch holding just the unknown ID proves it was judged alone, not condemned by a
  // neighbour.
  for (int unknown : {2, 7}) {
    EXPECT_NE(std::find(batches.begin(), batches.end(), std::vector<std::string>{requests[unknown].orderID}),
              batches.end());
  }
  EXPECT_EQ(batches.front().size(), 10u);
}

TEST_F(GoogleClientTest, TheExportsProductMustMatchTheOrders) {
  // The second order was registered with the product "lifetime", so the request for "pro.monthly"
  // fails for good although the order exists. Its neighbour in the same fetch is unaffected.
  std::vector<FetchResult> results = client().fetch(
      context_, {{"GPA.3312-5678-9012-34567", "pro.monthly"}, {"GPA.3312-5678-9012-34568", "pro.monthly"}});
  EXPECT_EQ(results[0].kind, FetchKind::fetched);
  EXPECT_EQ(results[1].kind, FetchKind::permanent);
  EXPECT_EQ(results[1].outcome, Outcome::productMismatch);
}

TEST_F(GoogleClientTest, TheBatchRequestIsOneBoundedGetOfThePackagesOrders) {
  std::vector<platform::HttpRequest> sent;
  StoreTransport recording = transport();
  recording.timeout = std::chrono::milliseconds(777);
  // Copies the request before passing it on, so the fake still answers normally. The given token
  // below keeps grant requests out of sent, leaving the batch as its only entry.
  recording.send = [&](const platform::Context& c, const platform::HttpRequest& r) {
    sent.push_back(r);
    return http_.send(c, r);
  };
  fake_.acceptToken("ya29.given-token-5521");
  GoogleClient play(fake_.origin(), kPackage,
                    std::make_shared<GivenTokens>([](const platform::Context&) { return "ya29.given-token-5521"; }),
                    recording);
  play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}, {"GPA.3312-5678-9012-34568", ""}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The parameter name is repeated for each ID, in the order of the requests.
  EXPECT_EQ(sent[0].url, play.batchBaseURL() + "?orderIds=GPA.3312-5678-9012-34567&orderIds=GPA.3312-5678-9012-34568");
  EXPECT_EQ(play.batchBaseURL(),
            fake_.origin() + "/androidpublisher/v3/applications/com.example.quill/orders:batchGet");
  // The timeout set on the transport must arrive in the request itself.
  EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(777));
  EXPECT_TRUE(sent[0].body.empty());
}

// No message carries the key file, the key, an assertion or a token, even when a peer echoes them.
TEST_F(GoogleClientTest, NoSecretReachesAMessage) {
  GoogleClient play = client();
  // Must succeed first: it makes the fake issue a token to echo, and fills secrets_ with the key
  // file, the PEM, the assertion and the token, in that order.
  ASSERT_EQ(play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].kind, FetchKind::fetched);
  std::string token = fake_.issuedTokens().at(0);
  std::string echo = PlayOrdersFake::errorBody(400, "Bearer " + token, "INVALID_ARGUMENT");
  std::vector<std::string> messages;
  // The body holds the live token under each of these statuses, so a message that quoted the
  // peer's text would be caught.
  for (int status : {401, 403, 409, 429, 500}) {
    fake_.answerNextBatch(jsonResponse(echo, status));
    messages.push_back(play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].message);
  }
  // A grant refused with the assertion echoed back.
  clock_.advance(minutes(58));
  // 58 minutes is 3,480 s, past the 3,299 s for which the token serves, so the next fetch must ask
  // for a grant and meets this refusal.
  fake_.answerNextGrant(jsonResponse(R"({"error":"invalid_grant","error_description":"eyJhbGciOi"})", 400));
  messages.push_back(play.fetch(context_, {{"GPA.3312-5678-9012-34567", ""}})[0].message);
  try {
    // A real key beside a numeric type makes the file invalid, so the parse error is raised while
    // the key is at hand.
    readServiceAccountKey("{\"private_key\": \"" + keys::jsonEscaped(rsaKey()) + "\", \"type\": 1}", hook());
  } catch (const platform::Error& e) {
    messages.push_back(e.what());
  }

  std::string bytes = fake_.keyFile(rsaKey());
  // Guards the indexing below. More than four entries are expected, because later steps report
  // secrets as well.
  ASSERT_GE(secrets_.size(), 4u);
  EXPECT_EQ(secrets_[0], bytes);
  EXPECT_EQ(secrets_[1], rsaKey());
  // A JWT starts with "eyJ", the base64url form of an opening brace and quote. rfind with position
  // 0 tests the start only.
  EXPECT_EQ(secrets_[2].rfind("eyJ", 0), 0u);  // the assertion
  EXPECT_EQ(secrets_[3], token);
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find(keys::body(rsaKey()).substr(0, 16)), std::string::npos);
    // Searching for the first 24 characters also catches a secret that was cut short in the
    // message.
    for (const std::string& secret : secrets_) EXPECT_EQ(message.find(secret.substr(0, 24)), std::string::npos);
    EXPECT_EQ(message.find("ya29."), std::string::npos);
    EXPECT_EQ(message.find("eyJ"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillbank::evidence
