// Receipt submissions: the app secret selects the app, the evidence is checked for structure, and a
// purchase seen before is answered with its earlier event. Also the injected refusals for tests.
#include <httplib.h>

#include <cmath>
#include <optional>

#include "platform/crypto.h"
#include "purchases/apple_keys.h"
#include "purchases/submission_check.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

constexpr size_t kMaxReceiptBody = 512 * 1024;

// The app that the bearer secret belongs to; 401 otherwise.
std::string appForSecret(Sandbox& sandbox, const httplib::Request& request) {
  std::string header = request.get_header_value("Authorization");
  const std::string bearer = "Bearer ";
  if (header.rfind(bearer, 0) != 0 || header.size() == bearer.size()) {
    refuse(401, "send the app secret as a bearer token");
  }
  std::string secret = header.substr(bearer.size());
  if (secret.rfind(kAppSecretPrefix, 0) != 0) {
    refuse(401,
           std::string("receipts need an app secret starting with ") + kAppSecretPrefix + ", not an SDK public key");
  }
  auto row = sandbox.db.query("SELECT id FROM apps WHERE secret_digest = ?", platform::sha256Hex(secret));
  if (!row.step()) refuse(401, "the app secret is not valid");
  return row.text(0);
}

// The CLI's checks of one submission, and its identity keys: the platform with the payload's digest,
// and for Apple the transaction and the subscription lineage within the bundle.
std::vector<std::string> checkSubmission(const purchases::PurchaseSubmission& submission) {
  std::optional<purchases::AppleTransaction> transaction;
  auto fault = purchases::checkSubmission(submission, transaction);
  if (fault != purchases::SubmissionFault::none) refuse(400, purchases::submissionFaultText(fault));
  std::vector<std::string> keys{submission.platform + ":" + platform::sha256Hex(submission.storePayload)};
  if (transaction) {
    purchases::AppleKeys apple = purchases::appleKeys(*transaction);
    keys.push_back("apple-transaction:" + platform::hexDigest(apple.transaction));
    if (apple.original) keys.push_back("apple-original:" + platform::hexDigest(*apple.original));
  }
  return keys;
}

Json receiptAnswer(int64_t eventID, bool deduplicated) {
  return Json{{"event_id", std::to_string(eventID)}, {"deduplicated", deduplicated}, {"environment", "local-sandbox"}};
}

// The earliest event that one of the purchase's keys already names; 409 when it belongs to another
// App User ID.
std::optional<int64_t> earlierEvent(Database& db, const std::string& appID, const std::vector<std::string>& keys,
                                    const std::string& appUserID) {
  std::optional<int64_t> earlier;
  for (const auto& key : keys) {
    auto row = db.query(
        "SELECT r.event_id, r.app_user_id FROM receipt_keys k JOIN receipts r ON r.event_id = k.event_id "
        "WHERE k.app_id = ? AND k.identity_key = ?",
        appID, key);
    if (!row.step()) continue;
    if (row.text(1) != appUserID) {
      refuse(409, "this purchase already belongs to another App User ID; resolve identity ownership first");
    }
    if (!earlier || row.integer(0) < *earlier) earlier = row.integer(0);
  }
  return earlier;
}

int64_t recordReceipt(Database& db, const std::string& appID, const purchases::PurchaseSubmission& submission) {
  db.query("INSERT INTO receipts (app_id, platform, app_user_id, payload_digest, received_at) VALUES (?, ?, ?, ?, ?)",
           appID, submission.platform, submission.appUserID, platform::sha256Hex(submission.storePayload), nowText())
      .run();
  return db.lastInsertRowID();
}

void submitReceipt(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  std::string appID = appForSecret(sandbox, request);
  if (request.body.size() > kMaxReceiptBody) refuse(400, "the receipt is too large");
  Json body = jsonBody(request);
  purchases::PurchaseSubmission submission{stringMember(body, "platform"), stringMember(body, "app_user_id"),
                                           stringMember(body, "store_payload"), stringMember(body, "product_type")};
  std::vector<std::string> keys = checkSubmission(submission);

  // The ownership check and the insert are one write transaction (and run under the database's
  // mutex), so two requests for one purchase cannot both find it new.
  Transaction transaction(sandbox.db);
  std::optional<int64_t> earlier = earlierEvent(sandbox.db, appID, keys, submission.appUserID);
  bool deduplicated = earlier.has_value();
  int64_t eventID = deduplicated ? *earlier : recordReceipt(sandbox.db, appID, submission);
  // Keys not seen yet join the event, so later evidence of the same purchase finds it too.
  for (const auto& key : keys) {
    sandbox.db
        .query("INSERT OR IGNORE INTO receipt_keys (app_id, identity_key, event_id) VALUES (?, ?, ?)", appID, key,
               eventID)
        .run();
  }
  transaction.commit();
  reply(response, 200, receiptAnswer(eventID, deduplicated));
}

}  // namespace

bool injectReceiptFault(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  double share = sandbox.options.receiptFaultShare;
  if (share <= 0 || request.method != "POST" || request.path != "/v1/receipts") return false;
  // Refusals are spread evenly and predictably: answer n is refused when floor(n * share) goes up,
  // so a share of 0.5 refuses the 2nd, 4th, 6th answers and a share of 1 refuses every answer.
  uint64_t n = ++sandbox.receiptAnswers;
  auto due = [share](uint64_t count) {
    return static_cast<uint64_t>(std::floor(static_cast<double>(count) * share + 1e-9));
  };
  if (due(n) == due(n - 1)) return false;
  response.set_header("Retry-After", std::to_string(sandbox.options.retryAfterSeconds));
  reply(response, sandbox.options.receiptFaultStatus,
        Json{{"error", "injected by quillbank-sandbox --receipt-faults; retry later"}});
  return true;
}

void installReceiptRoutes(Router& router) { router.post("/v1/receipts", submitReceipt); }

}  // namespace quillbank::sandbox
