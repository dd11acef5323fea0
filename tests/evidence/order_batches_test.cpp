/*
 * Checks how order IDs are packed into batches and how refused batches are narrowed down.
 * splitOrderBatches is tested for its count and URL bounds; fetchOrders is run with callables that
 * stand in for the network call, each answering with orders, a refusal or a failure. A refusal
 * leads to halving until an unknown ID stands alone, while a failure ends the work. Results come
 * back in the order of the requests, one for each, even where IDs repeat or are never sent.
 */
#include "evidence/order_batches.h"

#include <gtest/gtest.h>

#include <set>

#include "fmt/format.h"

namespace quillbank::evidence {
namespace {

// Builds distinct IDs such as "GPA.0000-777…". The max keeps resize from cutting a short length
// into the number, which would make IDs collide.
std::vector<OrderRequest> orders(size_t count, size_t length = 24) {
  std::vector<OrderRequest> requests;
  for (size_t i = 0; i < count; ++i) {
    std::string id = fmt::format("GPA.{:04}-", i);
    id.resize(std::max(length, id.size()), '7');
    requests.push_back({id, ""});
  }
  return requests;
}

// base stands for the URL before its parameters and doubles as the running sum, being a copy.
size_t urlLength(const std::vector<OrderRequest>& batch, size_t base) {
  for (const OrderRequest& request : batch) base += orderParameterLength(request.orderID);
  return base;
}

TEST(OrderBatchesTest, BatchesAreBoundByCountAndURLLength) {
  constexpr size_t kBase = 90;
  struct Case {
    const char* name;
    std::vector<OrderRequest> requests;
    std::vector<size_t> sizes;
    size_t maxURL = kMaxBatchURLBytes;
  };
  std::vector<OrderRequest> repeated = orders(3);
  repeated.push_back(repeated[0]);
  repeated.push_back(repeated[2]);
  // A 24-character ID takes 34 bytes: 90 + 238 × 34 = 8,182 stays below 8,192, while one more
  // gives 8,216. So 500 orders split into 238, 238 and 24. An ID that exceeds the bound by itself
  // still gets a batch of its own instead of being dropped.
  std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", orders(1), {1}},
      // A thousand parameters take more than 8 KiB, so the count bound only binds a longer URL.
      {"by count", orders(2500), {1000, 1000, 500}, SIZE_MAX},
      {"order IDs of the usual length", orders(500), {238, 238, 24}},
      // Below 8,192 − 90 bytes there is room for 38 parameters of 10 + 200 bytes, not 39.
      {"by URL length", orders(100, 200), {38, 38, 24}},
      {"repeats left out", repeated, {3}},
      {"an ID too long alone", orders(2, 9000), {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = splitOrderBatches(c.requests, kBase, kMaxOrdersPerBatch, c.maxURL);
    std::vector<size_t> sizes;
    std::set<std::string> seen;
    for (const auto& batch : batches) {
      sizes.push_back(batch.size());
      // A batch of one is exempt, since an oversized ID cannot be split any further.
      if (batch.size() > 1) {
        EXPECT_LT(urlLength(batch, kBase), c.maxURL);
      }
      // seen spans all batches of the case, so an ID repeated in a later batch fails as well.
      for (const OrderRequest& request : batch) EXPECT_TRUE(seen.insert(request.orderID).second);
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(OrderBatchesTest, TheURLBoundIsExact) {
  // Two IDs whose URL is exactly 8,191 bytes fit; one byte more does not.
  size_t base = 8191 - 2 * orderParameterLength("GPA.1");
  // The bound is exclusive: 8,191 is below 8,192 and fits, whereas base + 1 brings the URL to
  // 8,192 and forces a second batch.
  EXPECT_EQ(splitOrderBatches({{"GPA.1", ""}, {"GPA.2", ""}}, base).size(), 1u);
  EXPECT_EQ(splitOrderBatches({{"GPA.1", ""}, {"GPA.2", ""}}, base + 1).size(), 2u);
}

// A stand-in for orders:batchGet: refuses a batch with any unknown ID, else answers its orders.
struct FakeBatches {
  std::set<std::string> unknown;
  // Refused calls are recorded too, so tests can count them and look for an ID that was asked for
  // alone.
  std::vector<std::vector<std::string>> calls;
  BatchAnswer operator()(const std::vector<std::string>& ids) {
    calls.push_back(ids);
    BatchAnswer answer;
    for (const std::string& id : ids) {
      // Stops at the first unknown ID. The answer may already hold orders for the IDs before it,
      // so kind has to be read before orders.
      if (unknown.count(id)) {
        answer.kind = BatchAnswer::Kind::refused;
        return answer;
      }
      answer.orders.push_back({id, "token-" + id, {"pro.monthly"}});
    }
    answer.kind = BatchAnswer::Kind::orders;
    return answer;
  }
};

TEST(OrderBatchesTest, HalvingIsolatesEachUnknownID) {
  struct Case {
    const char* name;
    size_t count;
    std::set<size_t> unknown;
    // An upper bound, not an exact count. One unknown among ten needs at most four halvings, 10 to
    // 5 to 3 to 2 to 1, with two calls each: 1 + 4 × 2 = 9. Four unknown IDs take 1 + 2 + 4 = 7.
    size_t maxCalls;
  };
  std::vector<Case> cases = {
      {"none unknown", 10, {}, 1},
      {"one unknown", 10, {4}, 9},
      {"two unknown among ten", 10, {2, 7}, 13},
      {"two neighbours", 10, {5, 6}, 13},
      {"all unknown", 4, {0, 1, 2, 3}, 7},
      {"one, unknown", 1, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OrderRequest> requests = orders(c.count);
    FakeBatches fake;
    for (size_t i : c.unknown) fake.unknown.insert(requests[i].orderID);
    // std::ref keeps the recorded calls in this fake even if the callable is copied on the way.
    std::vector<FetchResult> results = fetchOrders(requests, std::ref(fake));
    ASSERT_EQ(results.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      if (c.unknown.count(i)) {
        EXPECT_EQ(results[i].kind, FetchKind::permanent) << i;
        EXPECT_EQ(results[i].outcome, Outcome::notFound) << i;
        // Reported only once it stood alone.
        EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), std::vector<std::string>{requests[i].orderID}),
                  fake.calls.end());
      } else {
        EXPECT_EQ(results[i].kind, FetchKind::fetched) << i;
        EXPECT_EQ(results[i].payload, "token-" + requests[i].orderID);
      }
    }
    EXPECT_LE(fake.calls.size(), c.maxCalls);
    // Every known ID is answered by exactly one accepted call.
    size_t asked = 0;
    // Adds up the sizes of the accepted calls. With 2 of 10 unknown the sum must be 8; a larger
    // one would mean that a known order was asked for again after it had been answered.
    for (const auto& call : fake.calls) {
      bool refused =
          std::any_of(call.begin(), call.end(), [&](const std::string& id) { return fake.unknown.count(id); });
      if (!refused) asked += call.size();
    }
    EXPECT_EQ(asked, c.count - c.unknown.size());
  }
}

TEST(OrderBatchesTest, TheProductMustBeTheExportsWhenItNamesOne) {
  struct Case {
    std::string product;
    FetchKind kind;
  };
  // An empty product skips the check. Otherwise the comparison is exact, so a difference in case
  // is a mismatch.
  std::vector<Case> cases = {{"", FetchKind::fetched},
                             {"pro.monthly", FetchKind::fetched},
                             {"pro.yearly", FetchKind::permanent},
                             {"PRO.MONTHLY", FetchKind::permanent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    auto call = [](const std::vector<std::string>& ids) {
      BatchAnswer answer;
      answer.kind = BatchAnswer::Kind::orders;
      // The wanted product is second in the list, so a match with any of the order's products has
      // to be enough.
      answer.orders.push_back({ids[0], "token", {"pro.weekly", "pro.monthly"}});
      return answer;
    };
    FetchResult result = fetchOrders({{"GPA.1", c.product}}, call)[0];
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == FetchKind::permanent) {
      EXPECT_EQ(result.outcome, Outcome::productMismatch);
    }
  }
}

TEST(OrderBatchesTest, AnOrderMissingFromTheAnswerOrWithoutATokenIsNotFound) {
  auto call = [](const std::vector<std::string>&) {
    BatchAnswer answer;
    answer.kind = BatchAnswer::Kind::orders;
    // Covers both ways to be missing: GPA.1 comes back with an empty token and GPA.2 not at all.
    // GPA.9 was never asked for and must not be taken for either.
    answer.orders.push_back({"GPA.1", "", {"pro"}});
    answer.orders.push_back({"GPA.9", "token", {"pro"}});
    return answer;
  };
  for (const FetchResult& result : fetchOrders({{"GPA.1", ""}, {"GPA.2", ""}}, call)) {
    EXPECT_EQ(result.kind, FetchKind::permanent);
    EXPECT_EQ(result.outcome, Outcome::notFound);
  }
}

TEST(OrderBatchesTest, ImplausibleIDsAreInvalidAndUnsent) {
  // Empty, with a space, with a newline and 257 characters long: fetchOrders turns these away
  // itself, whereas splitOrderBatches takes IDs of any length.
  std::vector<OrderRequest> requests = {
      {"GPA.1", ""}, {"", ""}, {"GPA 2", ""}, {"GPA.\n3", ""}, {std::string(257, 'G'), ""}};
  FakeBatches fake;
  std::vector<FetchResult> results = fetchOrders(requests, std::ref(fake));
  EXPECT_EQ(results[0].kind, FetchKind::fetched);
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].outcome, Outcome::invalidID) << i;
  EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{{"GPA.1"}}));
}

TEST(OrderBatchesTest, RepeatedIDsAreAskedOnceAndAnsweredForEach) {
  FakeBatches fake;
  // The single answer is judged against each request's own product, so the same order is fetched
  // for the first and a mismatch for "other".
  std::vector<FetchResult> results = fetchOrders({{"GPA.1", ""}, {"GPA.1", "other"}}, std::ref(fake));
  EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{{"GPA.1"}}));
  EXPECT_EQ(results[0].kind, FetchKind::fetched);
  EXPECT_EQ(results[1].outcome, Outcome::productMismatch);
}

// A failure while halving ends the work: what was answered stays, the rest gets the failure.
TEST(OrderBatchesTest, AFailedCallEndsTheHalving) {
  std::vector<OrderRequest> requests = orders(4);
  size_t calls = 0;
  auto call = [&](const std::vector<std::string>& ids) {
    BatchAnswer answer;
    ++calls;
    // Call 1 refuses all four IDs, call 2 answers the first half and call 3 fails for the second.
    // This fixes the order in which the halves are asked.
    if (calls == 1) {
      answer.kind = BatchAnswer::Kind::refused;
    } else if (calls == 2) {
      answer.kind = BatchAnswer::Kind::orders;
      for (const std::string& id : ids) answer.orders.push_back({id, "token", {}});
    } else {
      answer.kind = BatchAnswer::Kind::failed;
      // Both IDs of the failed half receive this throttled result, and no fourth call is made to
      // try them singly.
      answer.failure = FetchResult::throttled(std::nullopt, "slow down");
    }
    return answer;
  };
  std::vector<FetchResult> results = fetchOrders(requests, call);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(results[0].kind, FetchKind::fetched);
  EXPECT_EQ(results[1].kind, FetchKind::fetched);
  EXPECT_EQ(results[2].kind, FetchKind::throttled);
  EXPECT_EQ(results[3].kind, FetchKind::throttled);
}

}  // namespace
}  // namespace quillbank::evidence
