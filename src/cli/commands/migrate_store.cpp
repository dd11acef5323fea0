// `migrate store`: builds a products-only catalog from the pages of an app's connected store, as
// read by the service, and hands it to the shared catalog import. Nothing is previewed unless
// every page was read.
#include <map>
#include <set>

#include "catalogimport/records.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "platform/error.h"
#include "platform/text.h"
#include "service/endpoints.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::App;
using service::fetchStoreProducts;
using service::resolveApp;

namespace {

constexpr int kMaxStorePages = 100;
constexpr size_t kMaxStoreProducts = 2000;

struct StoreFlags {
  bool apply = false;
  std::vector<std::string> products;
};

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
std::vector<catalogimport::Product> collectProducts(Runner& r, const std::string& store, const App& app,
                                                    std::map<std::string, bool>& filter) {
  std::vector<catalogimport::Product> products;
  std::set<std::string> requested;
  std::string cursor;
  for (int pages = 0;;) {
    catalogimport::StorePage page = fetchStoreProducts(r.ctx, r.session.api(), app.id, store, cursor);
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

void importStoreProducts(Runner& r, const StoreFlags& flags, const std::vector<std::string>& args) {
  const std::string& store = args[0];
  if (store != "apple" && store != "google") platform::fail("store must be apple or google");
  App app = resolveApp(r.ctx, r.scope(), args.size() > 1 ? args[1] : "", store, true);

  catalogimport::Catalog catalog = emptyStoreCatalog(store, app);
  std::map<std::string, bool> filter;  // product ID -> returned by the store
  for (const std::string& id : flags.products) filter.emplace(id, false);
  catalog.products = collectProducts(r, store, app, filter);
  for (const auto& [id, seen] : filter) {
    if (!seen) platform::fail("selected product %s was not returned by the store", platform::safeText(id));
  }

  std::string encoded = platform::encodeJSON(catalog);
  if (encoded.size() > catalogimport::kMaxCatalogBytes)
    platform::fail("catalog exceeds 512 KiB; narrow it with --product");
  importCatalog(r, r.ctx, "json", encoded, false, flags.apply, app);
}

}  // namespace

std::unique_ptr<Command> migrateStoreCommand(Runner& r) {
  auto flags = std::make_shared<StoreFlags>();
  auto cmd = std::make_unique<Command>(
      "store <apple|google> [app-id]", "Read connected store products and preview an additive catalog import",
      ArgRule::range(1, 2),
      [&r, flags](const std::vector<std::string>& args) { importStoreProducts(r, *flags, args); });
  cmd->longHelp =
      "Has QuillBank read the products of the app's connected store (App Store or Google Play, connected with\n"
      "quillbank setup) and previews importing them as a catalog of products only: no access levels,\n"
      "mappings or product sets are created. --product keeps only the named product IDs. Nothing is\n"
      "previewed unless every page of products was read (at most 100 pages and 2,000 products). With\n"
      "--apply the additions are confirmed and applied.";
  cmd->example =
      "quillbank migrate store apple\n"
      "quillbank migrate store google 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --product pro_monthly,pro_annual --apply";
  cmd->addBool(flags->apply, "apply", "Apply the reviewed product import after confirmation");
  cmd->addStringList(flags->products, "product", "Only these exact product IDs (comma-separated or repeated)");
  return cmd;
}

}  // namespace quillbank::cli
