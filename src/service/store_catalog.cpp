#include "service/store_catalog.h"

#include <map>
#include <set>

#include "catalogimport/records.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/text.h"
#include "service/endpoints.h"

namespace quillbank::service {

namespace {

catalogimport::Catalog emptyStoreCatalog(const std::string& store, const App& app) {
  catalogimport::Catalog catalog;
  catalog.version = 1;
  if (store == "apple") {
    catalog.source = "apple_store";
    catalog.appleBundleID = app.appleBundleID;
  } else {
    catalog.source = "google_play";
    catalog.googlePackageName = app.googlePackageName;
  }
  return catalog;
}

// Reads every page of the store's products, keeping only the filtered ones when a filter is given.
std::vector<catalogimport::Product> collectProducts(const platform::Context& ctx, ApiClient& api,
                                                    const std::string& store, const App& app,
                                                    std::map<std::string, bool>& filter) {
  std::vector<catalogimport::Product> products;
  std::set<std::string> requested;
  std::string cursor;
  for (int pages = 0;;) {
    catalogimport::StorePage page = fetchStoreProducts(ctx, api, app.id, store, cursor);
    for (catalogimport::Product& product : page.products) {
      if (!filter.empty()) {
        auto wanted = filter.find(product.productID);
        if (wanted == filter.end()) continue;
        wanted->second = true;
      }
      products.push_back(std::move(product));
    }
    if (products.size() > kMaxStoreProducts) platform::fail("store catalog is too large; narrow it with --product");
    if (page.nextCursor.empty()) return products;
    if (!requested.insert(page.nextCursor).second) platform::fail("store repeated a page; reload before importing");
    if (++pages >= kMaxStorePages) {
      platform::fail("store exceeded the 100-page limit; no partial catalog was imported");
    }
    cursor = page.nextCursor;
  }
}

}  // namespace

std::string readStoreCatalog(const platform::Context& ctx, ApiClient& api, const App& app, const std::string& store,
                             const std::vector<std::string>& productIDs) {
  catalogimport::Catalog catalog = emptyStoreCatalog(store, app);
  std::map<std::string, bool> filter;  // product ID -> returned by the store
  for (const std::string& id : productIDs) filter.emplace(id, false);
  catalog.products = collectProducts(ctx, api, store, app, filter);
  for (const auto& [id, seen] : filter) {
    if (!seen) platform::fail("selected product %s was not returned by the store", platform::safeText(id));
  }
  std::string encoded = platform::encodeJSON(catalog);
  if (encoded.size() > catalogimport::kMaxCatalogBytes) {
    platform::fail("catalog exceeds 512 KiB; narrow it with --product");
  }
  return encoded;
}

}  // namespace quillbank::service
