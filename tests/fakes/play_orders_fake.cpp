/*
 * Answers a client's token grants and batch order lookups over HTTP, and records what it saw for
 * the test to read afterwards. A grant whose signed assertion passes the checks puts a new token
 * in a shared set, and a batch lookup is served only when its bearer token is in that set. Tests
 * script orders, tokens and canned answers through the chaining methods, before the request that
 * needs them. One mutex guards this state between those methods and the two request handlers.
 * Canned answers replace only the final result: a request that fails the checks before them leaves
 * the queue untouched.
 */
#include "fakes/play_orders_fake.h"

#include <gtest/gtest.h>

#include "fakes/json_claims.h"
#include "fakes/test_keys.h"
#include "platform/jwt.h"
#include "platform/unix_time.h"
#include "platform/url.h"

namespace quillbank::testing {

namespace {

using platform::Json;

constexpr const char* kScope = "https://www.googleapis.com/auth/androidpublisher";
constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// The two limits differ at the edge: 1000 IDs pass, but a URL must stay below 8192 bytes, so 8191
// is the longest accepted.
constexpr size_t kMaxOrders = 1000;
constexpr size_t kMaxURLBytes = 8192;

// A repeated field gives "" just as a missing one does, so a form with two grant_type values is
// refused.
std::string only(const platform::Query& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() || it->second.size() != 1 ? "" : it->second[0];
}

}  // namespace

PlayOrdersFake::PlayOrdersFake(std::string packageName, Account account)
    : packageName_(std::move(packageName)),
      account_(std::move(account)),
      clock_([] { return std::chrono::system_clock::now(); }) {
  server_.route("POST", "/token", [this](const FakeRequest& request) { return grant(request); });
  server_.routeAll("GET", [this](const FakeRequest& request) { return batchGet(request); });
}

// The private key need not belong to the account: a PEM of another key pair yields a file whose
// grants are refused with "signature".
std::string PlayOrdersFake::keyFile(const std::string& privateKeyPEM) const {
  return Json({{"type", "service_account"},
               {"project_id", "my-project-123"},
               {"private_key_id", account_.privateKeyID},
               {"private_key", privateKeyPEM},
               {"client_email", account_.clientEmail},
               {"client_id", "1234567890"},
               {"token_uri", tokenURI()}})
      .dump(2);
}

PlayOrdersFake& PlayOrdersFake::addOrder(const std::string& orderID, Order order) {
  std::lock_guard lock(mutex_);
  orders_[orderID] = std::move(order);
  return *this;
}

PlayOrdersFake& PlayOrdersFake::acceptToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
  return *this;
}

PlayOrdersFake& PlayOrdersFake::setTokenLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  lifetime_ = lifetime;
  return *this;
}

// Answers queue up in call order, one per valid grant. A token inside such an answer is not
// registered, so batchGet accepts it only after acceptToken.
PlayOrdersFake& PlayOrdersFake::answerNextGrant(FakeResponse response) {
  std::lock_guard lock(mutex_);
  grantAnswers_.push_back(std::move(response));
  return *this;
}

PlayOrdersFake& PlayOrdersFake::answerNextBatch(FakeResponse response) {
  std::lock_guard lock(mutex_);
  batchAnswers_.push_back(std::move(response));
  return *this;
}

// The clock is called while mutex_ is held, so it must not call this object's locking methods, or
// it would deadlock.
PlayOrdersFake& PlayOrdersFake::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  return *this;
}

std::vector<std::string> PlayOrdersFake::issuedTokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::vector<std::string> PlayOrdersFake::grantRefusals() const {
  std::lock_guard lock(mutex_);
  return grantRefusals_;
}

std::vector<std::vector<std::string>> PlayOrdersFake::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

// `code` only fills the body; the HTTP status is given separately to jsonResponse, and the callers
// here keep the two equal.
std::string PlayOrdersFake::errorBody(int code, const std::string& message, const std::string& status) {
  return Json({{"error", {{"code", code}, {"message", message}, {"status", status}}}}).dump();
}

// Runs with mutex_ already held by grant; locking it again here would deadlock, as std::mutex is
// not recursive.
std::string PlayOrdersFake::grantFault(const FakeRequest& request) const {
  // A prefix match, so a charset parameter after the media type is accepted.
  if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) return "content type";
  platform::Query form = platform::parseQuery(request.body);
  if (only(form, "grant_type") != kGrantType) return "grant_type";
  platform::VerifiedJwt assertion =
      platform::verifyJWT(platform::JwtKey::fromPublicPEM(account_.keyPEM), only(form, "assertion"));
  if (assertion.fault != platform::JwtFault::none) return "signature";
  if (!hasString(assertion.header, "alg", "RS256")) return "alg";
  if (!hasString(assertion.header, "typ", "JWT")) return "typ";
  if (!hasString(assertion.header, "kid", account_.privateKeyID)) return "kid";
  const Json& claims = assertion.claims;
  if (!hasString(claims, "iss", account_.clientEmail)) return "iss";
  if (!hasString(claims, "scope", kScope)) return "scope";
  if (!hasString(claims, "aud", tokenURI())) return "aud";
  // This must precede the reads below: operator[] on a const Json requires the key to exist, and
  // get would throw on a string.
  if (!hasInteger(claims, "iat") || !hasInteger(claims, "exp")) return "iat/exp";
  long long iat = claims["iat"].get<long long>(), exp = claims["exp"].get<long long>();
  if (exp <= iat || exp - iat > 3600) return "exp";
  long long now = platform::unixSeconds(clock_());
  // With iat 1000 and exp 4600, times 940 to 4599 are accepted. The 60 seconds tolerate a client
  // clock slightly ahead; "expired" also covers an assertion from too far in the future.
  if (now < iat - 60 || now >= exp) return "expired";
  return "";
}

FakeResponse PlayOrdersFake::grant(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  std::string fault = grantFault(request);
  if (!fault.empty()) {
    grantRefusals_.push_back(fault);
    return jsonResponse(Json({{"error", "invalid_grant"}, {"error_description", "Invalid JWT: " + fault}}).dump(), 400);
  }
  if (!grantAnswers_.empty()) {
    FakeResponse queued = std::move(grantAnswers_.front());
    grantAnswers_.pop_front();
    return queued;
  }
  // Numbered from 1 by tokens issued so far, so a second grant gets a different token; canned
  // answers do not advance the number.
  std::string token = "ya29.fake-play-token-" + std::to_string(issued_.size() + 1);
  issued_.push_back(token);
  tokens_.insert(token);
  // The lifetime is only reported to the client; batchGet does not consult it.
  return jsonResponse(
      Json({{"access_token", token}, {"expires_in", lifetime_.count()}, {"token_type", "Bearer"}}).dump());
}

FakeResponse PlayOrdersFake::batchGet(const FakeRequest& request) {
  std::string expectedPath = "/androidpublisher/v3/applications/" + packageName_ + "/orders:batchGet";
  if (request.path != expectedPath) {
    // ADD_FAILURE marks the test failed without leaving the handler, so the client still gets an
    // answer.
    ADD_FAILURE() << "the Play fake got an unexpected request: GET " << request.target;
    return jsonResponse(errorBody(404, "Not found.", "NOT_FOUND"), 404);
  }
  std::lock_guard lock(mutex_);
  std::string authorization = request.header("Authorization");
  // The prefix test comes first, so substr(7) always starts within the header or at its end and
  // cannot throw.
  if (authorization.rfind("Bearer ", 0) != 0 || !tokens_.count(authorization.substr(7))) {
    return jsonResponse(errorBody(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"), 401);
  }
  platform::Query query = platform::parseQuery(request.query);
  std::vector<std::string> ids = query.count("orderIds") ? query["orderIds"] : std::vector<std::string>{};
  std::set<std::string> distinct(ids.begin(), ids.end());
  // IDs a, a, b give 3 against 2 distinct and are refused. With an origin of 22 bytes, a target of
  // 8169 bytes passes and one of 8170 does not.
  bool bounded = !ids.empty() && ids.size() <= kMaxOrders && distinct.size() == ids.size() &&
                 origin().size() + request.target.size() < kMaxURLBytes;
  if (!bounded) {
    ADD_FAILURE() << "the Play fake got a batch out of bounds: " << ids.size() << " IDs, " << distinct.size()
                  << " distinct, a URL of " << origin().size() + request.target.size() << " bytes";
    return jsonResponse(errorBody(400, "Invalid order IDs.", "INVALID_ARGUMENT"), 400);
  }
  // Recorded before the answer is chosen, so a batch met with a canned error or an unknown ID also
  // counts, and a retry shows as a second entry.
  batches_.push_back(ids);
  if (!batchAnswers_.empty()) {
    FakeResponse queued = std::move(batchAnswers_.front());
    batchAnswers_.pop_front();
    return queued;
  }
  Json orders = Json::array();
  // Orders come back in the order of the requested IDs; the first unknown ID discards those
  // already gathered.
  for (const std::string& id : ids) {
    auto found = orders_.find(id);
    if (found == orders_.end()) return jsonResponse(errorBody(404, "Order not found.", "NOT_FOUND"), 404);
    const Order& order = found->second;
    Json line = {{"productId", order.productID}, {"productTitle", "Quill Pro"}};
    if (order.subscription) {
      line["subscriptionDetails"] = {{"basePlanId", "monthly"}, {"servicePeriodStartTime", "2026-01-01T00:00:00Z"}};
    } else {
      line["oneTimePurchaseDetails"] = {{"quantity", 1}};
    }
    // Json::array keeps lineItems a list: braces around a single Json value may be taken as a copy
    // of it instead.
    orders.push_back({{"orderId", id},
                      {"purchaseToken", order.purchaseToken},
                      {"state", "PROCESSED"},
                      {"createTime", "2026-01-01T00:00:00Z"},
                      {"lineItems", Json::array({line})}});
  }
  return jsonResponse(Json({{"orders", orders}}).dump());
}

}  // namespace quillbank::testing
