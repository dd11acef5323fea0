#pragma once
// Play order IDs in batches for orders:batchGet, and the halving that finds the unknown IDs of a
// batch the API refused as a whole (one unknown order ID fails the entire request).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/store_exchange.h"

namespace quillbank::evidence {

inline constexpr size_t kMaxOrdersPerBatch = 1000;
inline constexpr size_t kMaxBatchURLBytes = 8192;  // the URL stays under this

// This record is one order to fetch and the product the export names for it (may be empty).
struct OrderRequest {
  std::string orderID;
  std::string productID;
};

// Whether `id` can be a Play order ID: 1 to 256 printable ASCII characters without spaces. Anything
// else would only get its whole batch refused.
bool plausibleOrderID(std::string_view id);

// The length one order ID adds to a batch URL: "?orderIds=" or "&orderIds=" and the escaped ID.
size_t orderParameterLength(std::string_view orderID);

// Splits `requests` into batches of at most `maxCount` orders whose URL, `baseLength` bytes before
// the query, stays under `maxURL` bytes; the order is kept. An ID that came before is left out (the
// caller gives its result to every request that names it); an ID that would not fit even alone
// still gets a batch of its own.
std::vector<std::vector<OrderRequest>> splitOrderBatches(const std::vector<OrderRequest>& requests, size_t baseLength,
                                                         size_t maxCount = kMaxOrdersPerBatch,
                                                         size_t maxURL = kMaxBatchURLBytes);

// One order as Play answered it.
struct PlayOrder {
  std::string orderID;
  std::string purchaseToken;
  std::vector<std::string> productIDs;  // of its line items
};

// This record is the answer to one batchGet: its orders, a refusal of the whole batch (an unknown
// ID among them), or another failure that ends the work (transient, throttled, stop).
struct BatchAnswer {
  enum class Kind { orders, refused, failed };
  Kind kind = Kind::failed;
  std::vector<PlayOrder> orders;
  FetchResult failure;
};

// One batchGet exchange for distinct IDs.
using BatchCall = std::function<BatchAnswer(const std::vector<std::string>& orderIDs)>;

// Fetches one batch's orders with `call`, halving a refused batch until each unknown ID stands alone
// and is reported not found. Gives one result per request, in their order: the purchase token;
// productMismatch when the export names a product no line item has; invalidID, unsent, for an ID
// that plausibleOrderID refuses; notFound for an ID the answer lacks. A failed call gives its
// failure to every request not yet answered, and no further call is made.
std::vector<FetchResult> fetchOrders(const std::vector<OrderRequest>& requests, const BatchCall& call);

}  // namespace quillbank::evidence
