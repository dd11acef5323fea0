/*
 * Asks the Play Developer API for a batch of orders and sorts each answer into what fetchOrders
 * can act on. fetch hands fetchOrders a callback to batchGet, which obtains a bearer token, builds
 * the URL, sends the request and passes the response to classify. A 200 body goes through
 * readOrders, a refused batch goes back to be halved, and other outcomes carry a FetchResult that
 * ends the work. No member is changed after construction, so an exchange keeps its state in
 * locals.
 */
#include "evidence/google_client.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "platform/retry_after.h"
#include "platform/url.h"

namespace quillbank::evidence {

namespace {

using std::chrono::system_clock;

constexpr const char* kNoAccess =
    "Google Play refused access to the app's orders (HTTP {}): the service account needs Play Console access to the "
    "app, which quillbank setup google grants";

BatchAnswer failed(FetchResult failure) {
  BatchAnswer answer;
  answer.kind = BatchAnswer::Kind::failed;
  answer.failure = std::move(failure);
  return answer;
}

}  // namespace

// One malformed entry discards the whole list: an exception from any reader ends in the catch
// below, and classify then reports the answer as unreadable instead of passing on a partial list.
std::optional<std::vector<PlayOrder>> readOrders(std::string_view body) {
  try {
    platform::Json answer = platform::parseJSON(body);
    if (!answer.is_object()) return std::nullopt;
    std::vector<PlayOrder> orders;
    // An answer without the member holds no orders (the API leaves empty lists out).
    platform::readRecords(answer, "orders", orders, [](const platform::Json& item, PlayOrder& order) {
      if (!platform::isRecord(item)) platform::wrongType("orders");
      platform::readString(item, "orderId", order.orderID);
      platform::readString(item, "purchaseToken", order.purchaseToken);
      platform::readRecords(item, "lineItems", order.productIDs, [](const platform::Json& line, std::string& product) {
        if (!platform::isRecord(line)) platform::wrongType("lineItems");
        platform::readString(line, "productId", product);
      });
    });
    return orders;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

GoogleClient::GoogleClient(std::string playOrigin, std::string packageName, std::shared_ptr<AccessTokens> tokens,
                           StoreTransport transport)
    : baseURL_(playOrigin + "/androidpublisher/v3/applications/" + platform::pathEscape(packageName) +
               "/orders:batchGet"),
      tokens_(std::move(tokens)),
      transport_(std::move(transport)) {}

BatchAnswer GoogleClient::batchGet(const platform::Context& context, const std::vector<std::string>& orderIDs) {
  TokenResult token = tokens_->token(context);
  // The token's failure goes back unchanged, so a throttled or stopped grant reaches the waiting
  // requests with its own kind and message, and no order request is sent.
  if (token.failure) return failed(std::move(*token.failure));
  platform::HttpRequest request;
  request.url = baseURL_;
  // The parameter is repeated for each ID: A and B give "?orderIds=A&orderIds=B".
  // orderParameterLength counts the same text, so the two must change together.
  for (size_t i = 0; i < orderIDs.size(); ++i) {
    request.url.append(i == 0 ? "?orderIds=" : "&orderIds=").append(platform::queryEscape(orderIDs[i]));
  }
  request.timeout = transport_.timeout;
  request.maxBody = kMaxOrdersAnswerBytes;
  request.headers = {{"Authorization", ""}, {"Accept", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
  platform::WipeOnExit wipeAuthorization(request.headers[0].second);
  // Reserving first (7 is the length of "Bearer ") keeps the append from reallocating, which would
  // leave part of the token in a freed buffer that the wipe does not reach.
  request.headers[0].second.reserve(7 + token.token.size());
  request.headers[0].second.append("Bearer ").append(token.token.view());
  system_clock::time_point sent = transport_.now();
  platform::HttpResponse response;
  try {
    response = transport_.send(context, request);
  } catch (const std::exception&) {
    return failed(sendFailure(context, "Google Play"));
  }
  return classify(response, sent);
}

BatchAnswer GoogleClient::classify(const platform::HttpResponse& response, system_clock::time_point sent) const {
  int status = response.status;
  if (status == 200) {
    std::optional<std::vector<PlayOrder>> orders;
    // A body over the limit is not parsed; orders stays empty and the answer counts as transient,
    // like a malformed one.
    if (!response.tooLarge) orders = readOrders(response.body);
    if (!orders) return failed(FetchResult::transient("Google Play answered with unreadable orders", status));
    BatchAnswer answer;
    answer.kind = BatchAnswer::Kind::orders;
    answer.orders = std::move(*orders);
    return answer;
  }
  if (status == 400 || status == 404) {
    BatchAnswer answer;
    answer.kind = BatchAnswer::Kind::refused;
    return answer;
  }
  if (status == 401 || status == 403) return failed(FetchResult::stop(fmt::format(kNoAccess, status), status));
  if (status == 429) {
    // The delay is worked out from the sending time and added to that same time. With
    // "Retry-After: 30" and a request sent at 12:00:00, resumeAt is 12:00:30. Without a usable
    // delay, resumeAt stays empty.
    auto delay = platform::retryAfterDelay(response.header("Retry-After"), sent);
    std::optional<system_clock::time_point> resumeAt;
    if (delay) resumeAt = sent + *delay;
    return failed(FetchResult::throttled(resumeAt, "Google Play asked to slow down (HTTP 429)"));
  }
  if (status >= 500) return failed(FetchResult::transient(fmt::format("Google Play answered HTTP {}", status), status));
  // The codes with their own meaning (400, 401, 403, 404, 429) have returned above, so this takes
  // the remaining client errors, such as 409.
  if (status >= 400) {
    return failed(FetchResult::stop(fmt::format("Google Play refused the request (HTTP {})", status), status));
  }
  return failed(FetchResult::transient(fmt::format("Google Play answered HTTP {}", status), status));
}

std::vector<FetchResult> GoogleClient::fetch(const platform::Context& context,
                                             const std::vector<OrderRequest>& requests) {
  // Each halving step calls batchGet again and so asks for the token again, which lets a long
  // series of calls pick up a renewed one.
  return fetchOrders(requests, [&](const std::vector<std::string>& ids) { return batchGet(context, ids); });
}

}  // namespace quillbank::evidence
