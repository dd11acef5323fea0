#pragma once
// Submission of one purchase to the service's receipt endpoint, authenticated by the app secret,
// with bounded retries for rate limits and unavailable gateways.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http.h"
#include "purchases/submission.h"

namespace quillbank::purchases {

constexpr int kReceiptAttempts = 3;
constexpr size_t kMaxReceiptAnswerBytes = 16384;
constexpr std::chrono::seconds kMaxRetryWait{60};

// The outside world of a submission: the transport, the retry wait and the wall clock (for
// Retry-After dates). Tests replace them; the service module gives the real ones.
struct ReceiptTransport {
  std::function<platform::HttpResponse(const platform::Context&, const platform::HttpRequest&)> send;
  platform::Wait wait;
  std::function<std::chrono::system_clock::time_point()> now;
  // Told of each retry wait before it begins: the status that asked for it, and whether the wait
  // is the service's own Retry-After rather than the default. May be empty.
  std::function<void(int status, std::chrono::milliseconds wait, bool retryAfter)> retrying;
};

struct ReceiptResult {
  std::string eventID;
  bool deduplicated = false;
  int status = 0;                        // the last HTTP status; 0 when no answer was received
  std::optional<platform::Error> error;  // none when the service accepted the purchase
};

// POSTs the submission JSON to `origin` + "/v1/receipts" with the app secret as bearer token. At
// most three attempts: 429, 502, 503 and 504 are retried after 1 s and then 2 s, or after the
// Retry-After the service asks for (more than 60 s is refused). Never throws for a refusal.
ReceiptResult submitPurchase(const platform::Context& context, const ReceiptTransport& transport,
                             const std::string& origin, const std::string& appSecret, const SubmissionView& submission);

}  // namespace quillbank::purchases
