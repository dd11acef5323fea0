#pragma once
// The products of an app's connected store, as the service reads them page by page, made into a
// products-only portable catalog. Nothing is returned unless every page was read.
#include <string>
#include <vector>

#include "platform/context.h"
#include "service/api_client.h"
#include "service/records.h"

namespace quillbank::service {

constexpr int kMaxStorePages = 100;
constexpr size_t kMaxStoreProducts = 2000;

// The catalog of `store`'s ("apple" or "google") products for `app`, as JSON text of at most
// 512 KiB, keeping only `productIDs` when any are given (each must be returned by the store).
// Throws platform::Error on a repeated page, more than 100 pages, more than 2,000 products, a
// missing product or a catalog too large.
std::string readStoreCatalog(const platform::Context& ctx, ApiClient& api, const App& app, const std::string& store,
                             const std::vector<std::string>& productIDs);

}  // namespace quillbank::service
