#include "purchases/receipts.h"

#include "platform/json.h"
#include "platform/retry_after.h"
#include "platform/secret.h"
#include "purchases/checkpoint_journal.h"

namespace quillbank::purchases {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool retryable(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

bool safeInRequest(const std::string& text) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the string would
  // end before it. A CR or LF could end a header line early.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Meant for a context that has ended: one that is not cancelled is taken to have passed its
// deadline.
platform::Error contextError(const platform::Context& context) {
  auto kind = context.cancelled() ? platform::ErrorKind::canceled : platform::ErrorKind::deadlineExceeded;
  return platform::Error(context.errorText(), kind);
}

ReceiptResult failure(int status, platform::Error error) {
  ReceiptResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

// An accepted answer: a JSON object whose event_id is a valid event ID.
ReceiptResult readAccepted(const platform::HttpResponse& response) {
  std::string_view body = response.body;
  if (body.size() > kMaxReceiptAnswerBytes) body = body.substr(0, kMaxReceiptAnswerBytes);
  ReceiptResult result;
  result.status = response.status;
  try {
    auto answer = platform::parseJSON(body);
    if (answer.is_object()) {
      platform::readString(answer, "event_id", result.eventID);
      platform::readBool(answer, "deduplicated", result.deduplicated);
      if (validEventID(result.eventID)) return result;
    }
  } catch (const std::exception&) {
  }
  // Bad JSON, a non-object and an invalid event ID all end here. The status stays 200 but the
  // error is set, so PurchaseImport does not journal the row, yet goes on with later ones.
  return failure(response.status, platform::Error("unconfirmed receipt response; resume to retry"));
}

}  // namespace

ReceiptResult submitPurchase(const platform::Context& context, const ReceiptTransport& transport,
                             const std::string& origin, const std::string& appSecret,
                             const SubmissionView& submission) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = origin + "/v1/receipts";
  // Authorization must stay first, because the wipe below addresses headers[0].
  request.headers = {
      {"Authorization", "Bearer " + appSecret}, {"Content-Type", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
  request.body = encodeSubmission(submission);
  request.timeout = seconds(40);
  request.maxBody = kMaxReceiptAnswerBytes;
  // The request's copy of the app secret is wiped however the submission ends.
  platform::WipeOnExit wipe(request.headers[0].second);

  if (!safeInRequest(request.url) || !safeInRequest(appSecret)) {
    return failure(0, platform::Error("could not construct purchase request"));
  }

  for (int attempt = 1;; ++attempt) {
    platform::HttpResponse response;
    try {
      response = transport.send(context, request);
    } catch (const std::exception&) {
      // A send that threw after the context ended is reported as cancelled or out of time, not as
      // a network error.
      if (context.done()) return failure(0, contextError(context));
      return failure(0, platform::Error("network error; resume to retry this purchase"));
    }

    int status = response.status;
    if (status == 200) return readAccepted(response);
    // The last attempt's answer is final: three 503s without Retry-After wait 1 s, then 2 s, and
    // fail here with no third wait.
    if (!retryable(status) || attempt == kReceiptAttempts) {
      return failure(status, platform::Error(fmt::sprintf("receipt was not accepted (HTTP %d)", status),
                                             platform::ErrorKind::status, status));
    }

    milliseconds wait = attempt == 1 ? seconds(1) : seconds(2);
    auto asked = platform::retryAfterDelay(response.header("Retry-After"), transport.now());
    if (asked) wait = *asked;
    // A longer wait is refused, not shortened: a Retry-After of 60 is still honoured, 61 fails at
    // once.
    if (wait > kMaxRetryWait) {
      return failure(status, platform::Error("service requested a longer retry delay; resume later"));
    }
    // Called before the wait, so that PurchaseImport can pause its dispatch while this row sleeps.
    if (transport.retrying) transport.retrying(status, wait, asked.has_value());
    if (!transport.wait(context, wait)) return failure(status, contextError(context));
  }
}

}  // namespace quillbank::purchases
