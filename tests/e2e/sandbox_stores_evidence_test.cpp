// The sandbox's stand-ins for the stores' evidence APIs: the checks that Apple's App Store Server
// API and Google's token endpoint and Orders API make, the answers in their shapes, and evidence
// that the sandbox's receipt route accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "e2e/sandbox_support.h"
#include "platform/jwt.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

constexpr const char* kEvidenceIssuer = "69a6de7e-1234-47e3-e053-5b8c7c11a4d1";
constexpr const char* kKeyID = "ABCDE12345";
constexpr const char* kBundle = "com.example.demo";
constexpr const char* kClientEmail = "qb-app@my-project-123.iam.gserviceaccount.com";
constexpr const char* kPrivateKeyID = "0123456789abcdef";  // what keys::serviceAccountFile writes
constexpr const char* kScope = "https://www.googleapis.com/auth/androidpublisher";
constexpr const char* kRenewal = "2000000100";
// The fixture has no entry of its own for this ID; it appears there just as the original of
// kRenewal.
constexpr const char* kOriginal = "2000000001";
constexpr const char* kSandboxPurchase = "2000000200";
constexpr const char* kAccountToken = "7e3fb20b-4cdb-47cc-936d-99d65f608138";
constexpr const char* kGoogleRenewal = "GPA.1111-2222-3333-44444..1";
constexpr const char* kGoogleCoins = "GPA.5555-6666-7777-88888";
// The fixture gives this order to com.example.other, so it exists but must not be visible through
// kBundle.
constexpr const char* kOtherAppOrder = "GPA.9999-0000-1111-22222";
constexpr int64_t kMarchFirstMs = 1772323200000;  // 2026-03-01T00:00:00Z
// 2592000000 ms, the length the tests expect of a subscription period: added to kMarchFirstMs it
// gives 1774915200000, which is 2026-03-31T00:00:00Z.
constexpr int64_t kThirtyDaysMs = 30LL * 24 * 3600 * 1000;

// Five transactions, each there for a different check: an Apple renewal with an original ID and a
// purchase date, an Apple sandbox purchase with an account token, a Google subscription, a Google
// one-time product, and an order of another app. A change here also affects the row counts in the
// migration test at the end.
std::string evidenceFixture() {
  Json transactions = Json::array({
      {{"platform", "apple"},
       {"transaction_id", kRenewal},
       {"original_transaction_id", kOriginal},
       {"app_user_id", "user-1"},
       {"product_id", "pro.monthly"},
       {"product_type", "subscription"},
       {"environment", "production"},
       {"purchase_date", "2026-03-01T00:00:00Z"}},
      {{"platform", "apple"},
       {"transaction_id", kSandboxPurchase},
       {"app_user_id", "user-2"},
       {"product_id", "lifetime"},
       {"product_type", "one_time_product"},
       {"environment", "sandbox"},
       {"app_account_token", kAccountToken}},
      {{"platform", "google"},
       {"transaction_id", kGoogleRenewal},
       {"app_user_id", "user-3"},
       {"product_id", "pro_monthly"},
       {"product_type", "subscription"},
       {"environment", "production"}},
      {{"platform", "google"},
       {"transaction_id", kGoogleCoins},
       {"app_user_id", "user-4"},
       {"product_id", "coins"},
       {"product_type", "one_time_product"},
       {"environment", "production"}},
      {{"platform", "google"},
       {"transaction_id", kOtherAppOrder},
       {"app_user_id", "user-5"},
       {"product_id", "coins"},
       {"product_type", "one_time_product"},
       {"environment", "production"},
       {"app", "com.example.other"}},
  });
  return Json{{"transactions", transactions}}.dump();
}

// JWT times are whole seconds since the epoch, unlike the milliseconds in Apple's transaction
// dates.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Percent-encodes each byte outside letters, digits and - . _ ~, so "a:b" becomes "a%3Ab". The
// loop variable is unsigned because std::isalnum has undefined behavior for negative values, and
// because a sign-extended byte would print more than two hex digits.
std::string formEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A sandbox with both stand-ins on, its keys written beside it.
class SandboxStoresEvidence : public ::testing::Test {
 protected:
  // flags() runs while the members are still being built: it uses files_ and appleKey_, which must
  // therefore stay declared before sandbox_.
  SandboxStoresEvidence() : sandbox_(flags()) {}

  // Writes the fixture and both key files, then returns the arguments that point to them, with the
  // extra ones last. Calling it again for a restart writes the same fixture and keys, so the
  // restarted sandbox knows the same purchases. No --apple-key-id is passed; the key ID stands in
  // the name of the .p8 file.
  std::vector<std::string> flags(std::vector<std::string> extra = {}) {
    writeFile(files_.file("fixture.json"), evidenceFixture());
    writeFile(files_.file("SubscriptionKey_" + std::string(kKeyID) + ".p8"), appleKey_);
    // This file names Google's public token endpoint, whereas assertion() names the sandbox's own
    // route as its audience.
    writeFile(files_.file("service-account.json"),
              keys::serviceAccountFile(keys::rsa(), kClientEmail, "https://oauth2.googleapis.com/token"));
    std::vector<std::string> all = {"--store-fixture",
                                    files_.file("fixture.json"),
                                    "--apple-key",
                                    files_.file("SubscriptionKey_" + std::string(kKeyID) + ".p8"),
                                    "--apple-issuer-id",
                                    kEvidenceIssuer,
                                    "--apple-bundle-id",
                                    kBundle,
                                    "--google-service-account",
                                    files_.file("service-account.json"),
                                    "--google-package-name",
                                    kBundle};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // A bearer JWT for the App Store Server API, changed by `edit` before it is signed.
  std::string appleJWT(const std::function<void(Json& header, Json& claims)>& edit = {},
                       const std::string& key = "") const {
    Json header{{"alg", "ES256"}, {"kid", kKeyID}, {"typ", "JWT"}};
    Json claims{{"iss", kEvidenceIssuer},
                {"iat", nowSeconds()},
                {"exp", nowSeconds() + 1800},
                {"aud", "appstoreconnect-v1"},
                {"bid", kBundle}};
    if (edit) edit(header, claims);
    return platform::signJWT(key.empty() ? appleKey_ : key, header, claims).text();
  }

  // The environment is a path segment, "production" or "sandbox", and decides which of the
  // fixture's Apple transactions can be found.
  Api::Answer appleGet(const std::string& environment, const std::string& id, const std::string& jwt) const {
    return api_.send("GET", "/apple-storekit/" + environment + "/inApps/v1/transactions/" + id, "",
                     {{"Authorization", "Bearer " + jwt}});
  }

  // The JWT bearer grant's assertion, changed by `edit` before it is signed.
  std::string assertion(const std::function<void(Json& claims)>& edit = {}, const std::string& key = "") const {
    // Built like appleJWT(), but signed with RS256 and the service account's RSA key. The lifetime
    // of 3600 seconds is the longest the token route is expected to take; the refusal test uses
    // 3700.
    Json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kPrivateKeyID}};
    Json claims{{"iss", kClientEmail},
                {"scope", kScope},
                {"aud", sandbox_.origin() + "/google/token"},
                {"iat", nowSeconds()},
                {"exp", nowSeconds() + 3600}};
    if (edit) edit(claims);
    return platform::signJWT(key.empty() ? keys::rsa() : key, header, claims).text();
  }

  // The grant type contains colons and has to be escaped. The assertion goes in as it is, since a
  // compact JWT consists of base64url text and dots, which need no escaping.
  Api::Answer grant(const std::string& jwt) const {
    return api_.send("POST", "/google/token",
                     "grant_type=" + formEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") + "&assertion=" + jwt,
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // A function that returns a value can't use ASSERT_EQ, so a failed grant is recorded and yields
  // an empty token. The is_object() check comes first because value() throws on JSON that is not
  // an object.
  std::string accessToken() const {
    auto answer = grant(assertion());
    EXPECT_EQ(answer.status, 200) << answer.raw;
    return answer.body.is_object() ? answer.body.value("access_token", "") : "";
  }

  Api::Answer batchGet(const std::string& package, const std::vector<std::string>& ids,
                       const std::string& token) const {
    // Two IDs give "?orderIds=A&orderIds=B", and an empty list gives no query at all, which the
    // "no order ID" case relies on. The inner parentheses build a std::string first; without them
    // the code would try to add two C strings.
    std::string query;
    for (const auto& id : ids) query += (query.empty() ? "?" : "&") + ("orderIds=" + formEscape(id));
    return api_.send("GET", "/androidpublisher/v3/applications/" + package + "/orders:batchGet" + query, "",
                     {{"Authorization", "Bearer " + token}});
  }

  // A receipt submitted with the app secret of an app made through the CLI.
  Api::Answer submit(const std::string& platform, const std::string& payload, const std::string& productType) {
    if (app_.secretKey.empty()) {
      cli_.signIn();
      app_ = createProjectAndApp(cli_);
    }
    Json body{
        {"platform", platform}, {"app_user_id", "user-1"}, {"store_payload", payload}, {"product_type", productType}};
    return api_.send("POST", "/v1/receipts", body.dump(),
                     {{"Authorization", "Bearer " + app_.secretKey}, {"Content-Type", "application/json"}});
  }

  // The order of these members matters: files_ and appleKey_ feed the flags that start sandbox_,
  // and api_ and cli_ are built from the running sandbox_.
  TempDir files_;
  std::string appleKey_ = keys::p256();
  Sandbox sandbox_;
  Api api_{sandbox_.origin()};
  Cli cli_{sandbox_};
  CreatedApp app_;
};

// Each case breaks one thing in an otherwise acceptable request, then checks the status and a text
// that names the reason. The text matters because many cases share a status, and a request refused
// for another reason would otherwise pass.
TEST_F(SandboxStoresEvidence, RefusesWhatTheStoresRefuse) {
  // One valid token serves the batch cases, so that those refusals come from the order IDs or the
  // package and not from the authorization.
  std::string token = accessToken();
  std::string forgedApple = keys::p256();
  // A newly generated key is needed here: keys::rsa() is what both the service-account file and
  // assertion() use, so signing with it would give a valid assertion.
  std::string forgedGoogle = keys::pkcs8(keys::generate("RSA"));
  struct Case {
    // The request is a function so that it runs inside the loop, where a failure can be reported
    // with the case's name. Its JWT is then also made right before it is sent.
    std::string name;
    std::function<Api::Answer()> request;
    int status;
    std::string says;  // a text the answer holds
  };
  std::vector<Case> cases = {
      {"a JWT with a wrong bid",
       [&] {
         return appleGet("production", kRenewal, appleJWT([](Json&, Json& c) { c["bid"] = "com.example.other"; }));
       },
       401, "bid"},
      {"an expired JWT",
       [&] {
         return appleGet("production", kRenewal, appleJWT([](Json&, Json& c) {
                           // Both times move back together, which keeps the lifetime at 3600
                           // seconds. The token is thus within the 60-minute limit and fails for
                           // being expired.
                           c["iat"] = nowSeconds() - 7200;
                           c["exp"] = nowSeconds() - 3600;
                         }));
       },
       401, "expired"},
      {"a JWT that lives over 60 minutes",
       [&] {
         // 3700 seconds is 61 minutes and 40 seconds, just over the limit, while the token itself
         // has not expired.
         return appleGet("production", kRenewal, appleJWT([](Json&, Json& c) { c["exp"] = nowSeconds() + 3700; }));
       },
       401, "60 minutes"},
      {"a forged signature", [&] { return appleGet("production", kRenewal, appleJWT({}, forgedApple)); }, 401,
       "signature"},
      {"a wrong kid",
       [&] { return appleGet("production", kRenewal, appleJWT([](Json& h, Json&) { h["kid"] = "ZZZZZ99999"; })); }, 401,
       "kid"},
      {"a wrong audience",
       [&] {
         return appleGet("production", kRenewal, appleJWT([](Json&, Json& c) { c["aud"] = "appstoreconnect-v2"; }));
       },
       401, "aud"},
      {"no bearer token",
       [&] { return api_.send("GET", "/apple-storekit/production/inApps/v1/transactions/1", "", {}); }, 401, "bearer"},
      {"an ID that is not digits", [&] { return appleGet("production", "abc", appleJWT()); }, 400, "4000006"},
      {"an unknown transaction", [&] { return appleGet("production", "2000000999", appleJWT()); }, 404, "4040010"},
      {"a sandbox transaction asked of production",
       [&] { return appleGet("production", kSandboxPurchase, appleJWT()); }, 404, "4040010"},
      {"a production transaction asked of the sandbox", [&] { return appleGet("sandbox", kRenewal, appleJWT()); }, 404,
       "4040010"},
      {"an assertion with a forged signature", [&] { return grant(assertion({}, forgedGoogle)); }, 400,
       "Invalid JWT Signature"},
      {"an assertion for another audience",
       [&] { return grant(assertion([](Json& c) { c["aud"] = "https://example.com/token"; })); }, 400, "aud"},
      {"an assertion that lives over an hour",
       [&] { return grant(assertion([](Json& c) { c["exp"] = nowSeconds() + 3700; })); }, 400, "short-lived"},
      {"an assertion without the androidpublisher scope",
       [&] { return grant(assertion([](Json& c) { c["scope"] = "https://www.googleapis.com/auth/cloud-platform"; })); },
       400, "invalid_scope"},
      {"a token the endpoint did not issue", [&] { return batchGet(kBundle, {kGoogleCoins}, "ya29.made-up"); }, 401,
       "UNAUTHENTICATED"},
      {"a duplicate order ID",
       [&] {
         // The repeated ID is not next to its twin, so a check that compares just neighboring IDs
         // would miss it.
         return batchGet(kBundle, {kGoogleCoins, kGoogleRenewal, kGoogleCoins}, token);
       },
       400, "INVALID_ARGUMENT"},
      {"an unknown ID in a batch",
       [&] {
         // The first ID is valid, which shows that one unknown ID fails the whole batch instead of
         // giving a partial answer.
         return batchGet(kBundle, {kGoogleCoins, "GPA.0000-0000-0000-00000"}, token);
       },
       404, "NOT_FOUND"},
      {"another package's order in a batch",
       [&] {
         // The second order is in the fixture, but under another app. It has to look the same as
         // an unknown order.
         return batchGet(kBundle, {kGoogleCoins, kOtherAppOrder}, token);
       },
       404, "NOT_FOUND"},
      {"no order ID", [&] { return batchGet(kBundle, {}, token); }, 400, "INVALID_ARGUMENT"},
      {"a package the account cannot see", [&] { return batchGet("com.example.unknown", {kGoogleCoins}, token); }, 403,
       "PERMISSION_DENIED"},
  };
  // EXPECT checks let the loop go on after a failure, so one run reports every case that is wrong.
  for (const auto& c : cases) {
    auto answer = c.request();
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw;
    EXPECT_NE(answer.raw.find(c.says), std::string::npos) << c.name << ": " << answer.raw;
  }
}

TEST_F(SandboxStoresEvidence, AppleAnswersSignedTransactionsThatTheReceiptRouteAccepts) {
  // The sandbox signs transactions with a key of its own, not with appleKey_, which signs just the
  // requests. Its public half is fetched here as PEM to check the signatures.
  auto key = api_.send("GET", "/apple-storekit/signing-key", "", {});
  ASSERT_EQ(key.status, 200) << key.raw;
  platform::JwtKey sandboxKey = platform::JwtKey::fromPublicPEM(key.raw);
  std::string jwt = appleJWT();
  // Fetches one transaction, verifies its signature and returns the signed text together with its
  // claims. The text is kept because the receipt route takes it as the store payload. One JWT
  // serves all of these requests.
  auto transaction = [&](const std::string& environment, const std::string& id) {
    auto answer = appleGet(environment, id, jwt);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    std::string jws = answer.body.is_object() ? answer.body.value("signedTransactionInfo", "") : "";
    platform::VerifiedJwt verified = platform::verifyJWT(sandboxKey, jws);
    EXPECT_EQ(verified.fault, platform::JwtFault::none) << id;
    return std::make_pair(jws, verified.claims);
  };

  auto [renewalJWS, renewal] = transaction("production", kRenewal);
  EXPECT_EQ(renewal.value("transactionId", ""), kRenewal);
  EXPECT_EQ(renewal.value("originalTransactionId", ""), kOriginal);
  EXPECT_EQ(renewal.value("bundleId", ""), kBundle);
  EXPECT_EQ(renewal.value("productId", ""), "pro.monthly");
  EXPECT_EQ(renewal.value("purchaseDate", int64_t{0}), kMarchFirstMs);
  EXPECT_EQ(renewal.value("expiresDate", int64_t{0}), kMarchFirstMs + kThirtyDaysMs);
  EXPECT_EQ(renewal.value("type", ""), "Auto-Renewable Subscription");
  EXPECT_EQ(renewal.value("environment", ""), "Production");
  // The fixture entry has no app_account_token, and the claim must then be absent, not empty.
  EXPECT_FALSE(renewal.contains("appAccountToken"));

  // Asked by its original ID, the lineage answers its first purchase.
  EXPECT_EQ(transaction("production", kOriginal).second.value("transactionId", ""), kOriginal);

  auto [sandboxJWS, purchase] = transaction("sandbox", kSandboxPurchase);
  EXPECT_EQ(purchase.value("environment", ""), "Sandbox");
  // The fixture's "one_time_product" comes back under Apple's own name for the type. Such a
  // purchase doesn't run out, hence no expiresDate below.
  EXPECT_EQ(purchase.value("type", ""), "Non-Consumable");
  EXPECT_EQ(purchase.value("appAccountToken", ""), kAccountToken);
  EXPECT_FALSE(purchase.contains("expiresDate"));

  auto accepted = submit("apple", renewalJWS, "subscription");
  EXPECT_EQ(accepted.status, 200) << accepted.raw;
  // The default of true makes the check fail if the answer lacks the member, so a missing field
  // can't pass for a new purchase.
  EXPECT_EQ(accepted.body.value("deduplicated", true), false);

  // The sandbox is stopped before its log is searched, so the search covers the whole run. Neither
  // the request's JWT, nor the signed transaction, nor the private key may appear in it.
  sandbox_.stop();
  EXPECT_EQ(sandbox_.log().find(jwt), std::string::npos);
  EXPECT_EQ(sandbox_.log().find(renewalJWS), std::string::npos);
  EXPECT_EQ(sandbox_.log().find(keys::body(appleKey_)), std::string::npos);
}

TEST_F(SandboxStoresEvidence, GoogleAnswersOrdersWithStableTokensThatTheReceiptRouteAccepts) {
  auto granted = grant(assertion());
  ASSERT_EQ(granted.status, 200) << granted.raw;
  EXPECT_EQ(granted.body.value("token_type", ""), "Bearer");
  EXPECT_EQ(granted.body.value("expires_in", 0), 3599);
  std::string token = granted.body.value("access_token", "");

  auto answer = batchGet(kBundle, {kGoogleRenewal, kGoogleCoins}, token);
  ASSERT_EQ(answer.status, 200) << answer.raw;
  // The orders are expected in the order the IDs were asked for, so the index tells which purchase
  // is meant.
  const Json& orders = answer.body["orders"];
  ASSERT_EQ(orders.size(), 2u) << answer.raw;
  EXPECT_EQ(orders[0].value("orderId", ""), kGoogleRenewal);
  EXPECT_EQ(orders[0].value("state", ""), "PROCESSED");
  EXPECT_EQ(orders[0]["lineItems"][0].value("productId", ""), "pro_monthly");
  EXPECT_TRUE(orders[0]["lineItems"][0].contains("subscriptionDetails"));
  EXPECT_EQ(orders[1].value("orderId", ""), kGoogleCoins);
  EXPECT_TRUE(orders[1]["lineItems"][0].contains("oneTimePurchaseDetails"));
  std::string renewalToken = orders[0].value("purchaseToken", "");
  std::string coinsToken = orders[1].value("purchaseToken", "");
  EXPECT_FALSE(renewalToken.empty());
  EXPECT_NE(renewalToken, coinsToken);

  // The same purchase keeps its token across requests and restarts of the same database.
  sandbox_.restart(flags());
  // The restart ended the earlier grant, so a new access token is fetched. The old one stays in
  // token for the check that it is now refused.
  auto again = batchGet(kBundle, {kGoogleRenewal}, accessToken());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["orders"][0].value("purchaseToken", ""), renewalToken);
  EXPECT_EQ(batchGet(kBundle, {kGoogleCoins}, token).status, 401) << "tokens end with the run that issued them";

  // This is the first submission in the test, so submit() signs in and creates the app on the
  // restarted sandbox. The payload is the purchase token, which must be accepted although it was
  // first handed out before the restart.
  auto accepted = submit("google", renewalToken, "subscription");
  EXPECT_EQ(accepted.status, 200) << accepted.raw;

  sandbox_.stop();
  std::string log = sandbox_.log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(renewalToken), std::string::npos);
  EXPECT_EQ(log.find(keys::body(keys::rsa())), std::string::npos);
}

TEST_F(SandboxStoresEvidence, StoreRateAnswers429WithEachStoresRetryAfter) {
  sandbox_.restart(flags({"--store-rate", "1"}));
  // The JWT and the access token are made before the loops, so that each attempt costs a single
  // request and two of them fit within a second.
  std::string jwt = appleJWT();
  std::string token = accessToken();
  // One request a second is admitted; the next one within that second is refused. A machine too
  // slow to send two requests within a second would be admitted again, hence the few tries.
  auto refused = [](const std::function<Api::Answer()>& request) {
    // An admitted answer leads straight to the next try, and the first 429 is returned. After ten
    // admitted requests the empty answer below is returned, so the caller checks the status before
    // it reads any headers.
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto answer = request();
      if (answer.status == 429) return answer;
      EXPECT_EQ(answer.status, 200) << answer.raw;
    }
    return Api::Answer{};
  };

  auto apple = refused([&] { return appleGet("production", kRenewal, jwt); });
  ASSERT_EQ(apple.status, 429);
  EXPECT_NE(apple.raw.find("4290000"), std::string::npos) << apple.raw;
  int64_t resume = std::stoll(apple.headers.find("Retry-After")->second);  // milliseconds since the epoch
  // The window allows for a slow machine and for whole-second rounding. At 100.9 s, a resume time
  // one second ahead is 101900 ms, while nowSeconds() gives 100 and the upper bound is 102000 ms.
  EXPECT_GT(resume, (nowSeconds() - 5) * 1000);
  EXPECT_LE(resume, (nowSeconds() + 2) * 1000);

  auto google = refused([&] { return batchGet(kBundle, {kGoogleCoins}, token); });
  ASSERT_EQ(google.status, 429);
  EXPECT_EQ(google.body["error"].value("status", ""), "RESOURCE_EXHAUSTED");
  // Google's header is a delay, compared as exact text, whereas Apple's above is a point in time.
  EXPECT_EQ(google.headers.find("Retry-After")->second, "1");  // seconds
}

// These cases need no running sandbox, so the test does without the fixture class: each one starts
// the program with bad input and expects it to exit with status 1 and name the problem.
TEST(SandboxStoresEvidenceSetup, RefusesUnusableFixturesAndFlags) {
  TempDir dir;
  writeFile(dir.file("key.p8"), keys::p256());
  // A complete entry that names no app. The cases start from it and change one member, so the
  // message can be traced to that member.
  Json valid{{"platform", "apple"}, {"transaction_id", "1"},          {"app_user_id", "u"},
             {"product_id", "pro"}, {"product_type", "subscription"}, {"environment", "production"}};
  // Works on a copy, so valid stays unchanged for the next case. A key that is not in the entry
  // yet, such as "bundle", is added.
  auto with = [&valid](const char* key, const char* value) {
    Json entry = valid;
    entry[key] = value;
    return Json{{"transactions", {entry}}};
  };
  struct Case {
    std::string name;
    Json fixture;
    std::vector<std::string> flags;
    std::string says;
  };
  // The flag cases pass --apple-key-id because key.p8 has no key ID in its name. The entry without
  // an app is a problem there because no --apple-bundle-id is given to fall back on.
  std::vector<Case> cases = {
      {"another environment", with("environment", "staging"), {}, "environment must be production or sandbox"},
      {"an Apple ID that is not digits", with("transaction_id", "GPA.1"), {}, "transaction_id must be digits"},
      {"another product type", with("product_type", "consumable"), {}, "product_type must be"},
      {"an account token that is no UUID", with("app_account_token", "abc"), {}, "app_account_token must be a UUID"},
      {"an unknown member", with("bundle", "x"), {}, "unknown member \"bundle\""},
      {"a transaction listed twice", Json{{"transactions", {valid, valid}}}, {}, "apple 1 is listed twice"},
      {"an Apple stand-in without its app",
       Json{{"transactions", {valid}}},
       {"--apple-key", dir.file("key.p8"), "--apple-key-id", kKeyID, "--apple-issuer-id", kEvidenceIssuer},
       "names no app"},
      {"an Apple key without its issuer",
       Json::object(),
       {"--apple-key", dir.file("key.p8"), "--apple-key-id", kKeyID},
       "--apple-key needs --apple-issuer-id"},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so it must be written before the program starts.
    writeFile(dir.file("fixture.json"), c.fixture.dump());
    std::vector<std::string> args = {"--db", dir.file("sandbox.db"), "--store-fixture", dir.file("fixture.json")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto result = runSandbox(args);
    EXPECT_EQ(result.status, 1) << c.name << ": " << result.all();
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
    // Start-up errors must not quote the key file, so this is checked for all cases, including
    // those that never pass the key.
    EXPECT_EQ(result.err.find(keys::body(readFile(dir.file("key.p8")))), std::string::npos) << c.name;
  }
}

// The whole migration through the real binaries: an export of IDs, evidence fetched from the
// stand-ins by `migrate evidence`, and every fetched purchase accepted by `migrate purchases`.
TEST_F(SandboxStoresEvidence, AnExportBecomesAcceptedPurchases) {
  // The rows leave different columns empty: product_type for the Apple rows, environment for
  // user-3, and both for user-4. The command has to fill these in from the evidence. The last ID
  // is not in the fixture, so four of the five rows can be resolved.
  writeFile(files_.file("export.csv"),
            "platform,app_user_id,transaction_id,original_transaction_id,product_type,environment\n"
            "apple,user-1," +
                std::string(kRenewal) + "," + kOriginal +
                ",,production\n"
                "apple,user-2," +
                kSandboxPurchase +
                ",,,sandbox\n"
                "google,user-3," +
                kGoogleRenewal +
                ",,subscription,\n"
                "google,user-4," +
                kGoogleCoins +
                ",,,\n"
                "apple,user-6,2000000999,,,production\n");
  // The CLI's copy of the service-account key names the stand-in's token route.
  writeFile(files_.file("cli-service-account.json"),
            keys::serviceAccountFile(keys::rsa(), kClientEmail, sandbox_.origin() + "/google/token"));
  std::map<std::string, std::string> stores = {
      {"QUILLBANK_APPLE_STOREKIT_URL", sandbox_.origin() + "/apple-storekit/production"},
      {"QUILLBANK_APPLE_STOREKIT_SANDBOX_URL", sandbox_.origin() + "/apple-storekit/sandbox"},
      {"QUILLBANK_GOOGLE_PLAY_URL", sandbox_.origin()},
  };
  std::string output = files_.file("purchases.csv");
  // This step runs before signIn(): it needs the store keys but no QuillBank account.
  auto fetched =
      cli_.run({"--json", "migrate", "evidence", files_.file("export.csv"), "--output", output, "--bundle-id", kBundle,
                "--package-name", kBundle, "--key-file", files_.file("SubscriptionKey_" + std::string(kKeyID) + ".p8"),
                "--issuer-id", kEvidenceIssuer, "--service-account", files_.file("cli-service-account.json")},
               stores);
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  Json report = Json::parse(fetched.out);
  EXPECT_EQ(report["status"], "finished");
  EXPECT_EQ(report["outputs"][0]["rows"], 4) << fetched.out;
  // The unresolved rows go to a second file beside the output, named after it: purchases.csv gives
  // purchases-unresolved.csv. A missing transaction is listed there with its reason and doesn't
  // fail the run.
  std::string unresolved = readFile(files_.file("purchases-unresolved.csv"));
  EXPECT_NE(unresolved.find("apple,2000000999,not found"), std::string::npos) << unresolved;
  EXPECT_EQ(fetched.all().find("PRIVATE KEY"), std::string::npos);

  cli_.signIn();
  app_ = createProjectAndApp(cli_);
  // The file written by the evidence step is passed on unchanged, which shows that the two
  // commands agree on its format. The app's secret comes from the environment, so the app has to
  // be created first.
  auto imported = cli_.run({"--json", "--yes", "migrate", "purchases", output, "--apply", "--parallel", "8",
                            "--checkpoint", files_.file("import.jsonl")},
                           {{"QUILLBANK_APP_SECRET", app_.secretKey}});
  ASSERT_EQ(imported.status, 0) << imported.err << imported.out;
  Json result = Json::parse(imported.out);
  // The same four rows that the evidence step reported; the unresolved one never reaches the
  // import and so can't count as failed.
  EXPECT_EQ(result["accepted"], 4);
  EXPECT_EQ(result["failed"], Json::array());
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
