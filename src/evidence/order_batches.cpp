/*
 * Plans batches of Play orders and turns batch answers into one result per request.
 * splitOrderBatches cuts a long list by count and URL length. fetchOrders then works on one such
 * batch: it groups requests by ID, asks for ranges of the distinct IDs through the callback, and
 * halves a range that is refused. Results are written by request index, so they keep the requests'
 * order however the ranges are split.
 */
#include "evidence/order_batches.h"

#include <map>
#include <set>
#include <utility>

#include "platform/url.h"

namespace quillbank::evidence {

namespace {

constexpr size_t kMaxOrderIDLength = 256;
constexpr std::string_view kParameter = "?orderIds=";

// The result for one request from the order answered for its ID.
FetchResult resultFor(const OrderRequest& request, const PlayOrder* order) {
  // An order that comes back without a purchase token is treated like one that is absent, since
  // the token is what a fetch must yield.
  if (!order || order->purchaseToken.empty()) return FetchResult::permanent(Outcome::notFound, 200);
  if (!request.productID.empty()) {
    bool matches = false;
    // One matching line item is enough, so an order for several products fits a request for any of
    // them.
    for (const std::string& product : order->productIDs) matches = matches || product == request.productID;
    if (!matches) return FetchResult::permanent(Outcome::productMismatch, 200);
  }
  return FetchResult::fetched(order->purchaseToken);
}

}  // namespace

bool plausibleOrderID(std::string_view id) {
  if (id.empty() || id.size() > kMaxOrderIDLength) return false;
  for (char c : id) {
    // Bytes above 127 fail whether char is signed (they are negative) or unsigned (they exceed
    // '~').
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

size_t orderParameterLength(std::string_view orderID) {
  // The first parameter starts with '?' and later ones with '&', but both prefixes are 10 bytes,
  // so one count serves for either.
  return kParameter.size() + platform::queryEscape(orderID).size();
}

std::vector<std::vector<OrderRequest>> splitOrderBatches(const std::vector<OrderRequest>& requests, size_t baseLength,
                                                         size_t maxCount, size_t maxURL) {
  std::vector<std::vector<OrderRequest>> batches;
  // The views point into requests, which outlives the set.
  std::set<std::string_view> seen;
  size_t length = baseLength;
  for (const OrderRequest& request : requests) {
    if (!seen.insert(request.orderID).second) continue;
    size_t added = orderParameterLength(request.orderID);
    // With a base of 100, a limit of 150 and 20 per ID, two IDs reach 140; a third would make 160,
    // so it opens a new batch.
    bool full = !batches.empty() && (batches.back().size() >= maxCount || length + added >= maxURL);
    if (batches.empty() || full) {
      batches.emplace_back();
      length = baseLength;
    }
    batches.back().push_back(request);
    length += added;
  }
  return batches;
}

std::vector<FetchResult> fetchOrders(const std::vector<OrderRequest>& requests, const BatchCall& call) {
  std::vector<FetchResult> results(requests.size());
  std::vector<bool> answered(requests.size(), false);
  // The requests of each distinct plausible ID, in their first order.
  std::vector<std::string> ids;
  std::map<std::string, std::vector<size_t>> byID;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!plausibleOrderID(requests[i].orderID)) {
      results[i] = FetchResult::permanent(Outcome::invalidID, 0);
      answered[i] = true;
      continue;
    }
    auto& indices = byID[requests[i].orderID];
    // An empty list means the ID is new, so ids gets it once while byID collects every index that
    // names it.
    if (indices.empty()) ids.push_back(requests[i].orderID);
    indices.push_back(i);
  }
  auto settle = [&](const std::string& id, const auto& resultOf) {
    for (size_t i : byID[id]) {
      results[i] = resultOf(requests[i]);
      answered[i] = true;
    }
  };

  // Ranges of `ids` still to ask for, the next on top; a refused range is replaced by its halves.
  std::vector<std::pair<size_t, size_t>> pending;
  if (!ids.empty()) pending.emplace_back(0, ids.size());
  while (!pending.empty()) {
    auto [begin, end] = pending.back();
    pending.pop_back();
    std::vector<std::string> batch(ids.begin() + begin, ids.begin() + end);
    BatchAnswer answer = call(batch);
    if (answer.kind == BatchAnswer::Kind::failed) {
      for (size_t i = 0; i < requests.size(); ++i) {
        // Results settled by earlier calls are kept; only open requests take the failure.
        if (!answered[i]) results[i] = answer.failure;
      }
      break;
    }
    if (answer.kind == BatchAnswer::Kind::refused) {
      if (end - begin == 1) {
        settle(batch[0], [](const OrderRequest&) { return FetchResult::permanent(Outcome::notFound, 404); });
      } else {
        // A refused range 0 to 5 becomes 0 to 2, asked next, and 2 to 5. One unknown ID among 8
        // takes 7 calls to isolate.
        size_t middle = begin + (end - begin) / 2;
        pending.emplace_back(middle, end);
        pending.emplace_back(begin, middle);
      }
      continue;
    }
    // The map's views and pointers refer to answer, so they hold only for this round. If an ID
    // comes twice in the answer, the first order is used.
    std::map<std::string_view, const PlayOrder*> orders;
    for (const PlayOrder& order : answer.orders) orders.emplace(order.orderID, &order);
    for (const std::string& id : batch) {
      auto found = orders.find(id);
      const PlayOrder* order = found == orders.end() ? nullptr : found->second;
      settle(id, [order](const OrderRequest& request) { return resultFor(request, order); });
    }
  }
  return results;
}

}  // namespace quillbank::evidence
