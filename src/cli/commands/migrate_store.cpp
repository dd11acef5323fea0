// `migrate store`: the products-only catalog of an app's connected store, handed to the shared
// catalog import.
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "platform/error.h"
#include "service/project_choice.h"
#include "service/store_catalog.h"

namespace quillbank::cli {

using service::App;
using service::readStoreCatalog;
using service::resolveApp;

namespace {

struct StoreFlags {
  bool apply = false;
  std::vector<std::string> products;
};

void importStoreProducts(Runner& r, const StoreFlags& flags, const std::vector<std::string>& args) {
  const std::string& store = args[0];
  if (store != "apple" && store != "google") platform::fail("store must be apple or google");
  App app = resolveApp(r.ctx, r.scope(), args.size() > 1 ? args[1] : "", store, true);

  std::string catalog = readStoreCatalog(r.ctx, r.session.api(), app, store, flags.products);
  importCatalog(r, r.ctx, "json", catalog, false, flags.apply, app);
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
