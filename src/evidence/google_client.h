#pragma once
// The Play Developer API client: orders:batchGet for up to 1,000 order IDs of the app's package,
// authorized by an access token, its answer classified for the scheduler.
#include <memory>
#include <string>
#include <vector>

#include "evidence/google_tokens.h"
#include "evidence/order_batches.h"
#include "evidence/store_exchange.h"

namespace quillbank::evidence {

// The URL bound keeps a batch to a few hundred orders of a few hundred bytes each; the bound holds
// memory in check with many batches in flight.
inline constexpr size_t kMaxOrdersAnswerBytes = 4u << 20;

// This class fetches Play orders. It may be called from several threads at once.
class GoogleClient {
 public:
  GoogleClient(std::string playOrigin, std::string packageName, std::shared_ptr<AccessTokens> tokens,
               StoreTransport transport);

  // The URL of a batch before its query: what splitOrderBatches counts from.
  const std::string& batchBaseURL() const { return baseURL_; }

  // One batchGet exchange (after a token grant when the token needs one): the orders; refused for
  // 400 or 404 (an unknown ID fails the whole batch); failed with a stop for 401 and 403 (with the
  // advice to grant the service account access), throttled for 429 (Retry-After seconds or an HTTP
  // date), transient for 5xx and network failures.
  BatchAnswer batchGet(const platform::Context& context, const std::vector<std::string>& orderIDs);

  // One batch of requests from splitOrderBatches through fetchOrders: a result per request.
  std::vector<FetchResult> fetch(const platform::Context& context, const std::vector<OrderRequest>& requests);

 private:
  BatchAnswer classify(const platform::HttpResponse& response, std::chrono::system_clock::time_point sent) const;

  std::string baseURL_;
  std::shared_ptr<AccessTokens> tokens_;
  StoreTransport transport_;
};

// Reads a 200 answer's orders; nothing when it is not `{"orders": [Order, ...]}`.
std::optional<std::vector<PlayOrder>> readOrders(std::string_view body);

}  // namespace quillbank::evidence
