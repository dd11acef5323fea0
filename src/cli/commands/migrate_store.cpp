/*
 * Builds and runs `migrate store`, which turns the products of an app's connected store into a
 * catalog for the shared import. The command's callback checks the store word and copies the
 * arguments into the options record that the flags also fill. The run then resolves the app, reads
 * the catalog and imports it, each step using the result of the one before.
 */
#include "cli/commands/migrate_store.h"

#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "cli/runner.h"
#include "platform/error.h"
#include "service/store_catalog.h"

namespace quillbank::cli {

std::unique_ptr<Command> newMigrateStoreCommand(RunWith<MigrateStoreOptions> run) {
  // Shared between the flags, which fill it while parsing, and the callback, which outlives this
  // function.
  auto options = std::make_shared<MigrateStoreOptions>();
  auto cmd = std::make_unique<Command>("store <apple|google> [app-id]",
                                       "Read connected store products and preview an additive catalog import",
                                       ArgRule::range(1, 2), [run, options](const std::vector<std::string>& args) {
                                         // Exactly these words, checked before anything is asked of the service.
                                         if (args[0] != "apple" && args[0] != "google")
                                           platform::fail("store must be apple or google");
                                         // For `store google X --product a,b` the record ends up
                                         // with store "google", appID "X" and two products. With
                                         // one argument the app ID is empty and the choice is left
                                         // to resolveApp.
                                         options->store = args[0];
                                         options->appID = args.size() > 1 ? args[1] : "";
                                         run(*options);
                                       });
  cmd->longHelp =
      "Has QuillBank read the products of the app's connected store (App Store or Google Play, connected with\n"
      "quillbank setup) and previews importing them as a catalog of products only: no access levels,\n"
      "mappings or product sets are created. --product keeps only the named product IDs. Nothing is\n"
      "previewed unless every page of products was read (at most 100 pages and 2,000 products). With\n"
      "--apply the additions are confirmed and applied.";
  cmd->example =
      "quillbank migrate store apple\n"
      "quillbank migrate store google 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --product pro_monthly,pro_annual --apply";
  cmd->addBool(options->apply, "apply", "Apply the reviewed product import after confirmation");
  cmd->addStringList(options->products, "product", "Only these exact product IDs (comma-separated or repeated)");
  return cmd;
}

void runMigrateStore(const platform::Context& ctx, const MigrateStoreOptions& options, Console& console,
                     const service::Scope& scope) {
  // The store takes part in the lookup, because the products are read for this app from that
  // store.
  service::App app = service::resolveApp(ctx, scope, options.appID, options.store, true);
  service::ApiClient& api = scope.session.api();
  std::string catalog = service::readStoreCatalog(ctx, api, app, options.store, options.products);
  // Reached only once the catalog has been read in full, as an exception above ends the run.
  // activateCurrent is not set, since a products-only catalog brings no product set to select.
  importCatalog(ctx, {.format = "json", .content = catalog, .apply = options.apply}, app, console, api);
}

// The scope is taken inside the callback, so it is built when the command runs, after the flags
// have been parsed.
std::unique_ptr<Command> migrateStoreCommand(Runner& r) {
  return newMigrateStoreCommand([&r](const auto& options) { runMigrateStore(r.ctx, options, r.console, r.scope()); });
}

}  // namespace quillbank::cli
