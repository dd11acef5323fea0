/*
 * Builds the `migrate file` command and carries its parsed input into a catalog import. The flags
 * and the positional arguments meet in one shared options object, which the action hands to the
 * run callback. runMigrateFile settles the destination app, has the file's format and content
 * worked out from its path, and leaves the plan, the question and the applying to importCatalog.
 */
#include "cli/commands/migrate_file.h"

#include "catalogimport/catalog_file.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "cli/runner.h"

namespace quillbank::cli {

std::unique_ptr<Command> newMigrateFileCommand(RunWith<MigrateFileOptions> run) {
  // Held by a shared_ptr because the action outlives this function: the flags registered below
  // write into the same object that the action reads when the command runs.
  auto options = std::make_shared<MigrateFileOptions>();
  auto cmd = std::make_unique<Command>("file <catalog.csv|catalog.json> [app-id]",
                                       "Preview a catalog file, or apply it with --apply", ArgRule::range(1, 2),
                                       [run, options](const std::vector<std::string>& args) {
                                         // ArgRule::range(1, 2) ensures that args[0] exists. With
                                         // `catalog.csv --apply`, path becomes "catalog.csv",
                                         // appID "" and apply true.
                                         options->path = args[0];
                                         options->appID = args.size() > 1 ? args[1] : "";
                                         run(*options);
                                       });
  cmd->longHelp =
      "Sends a catalog file to QuillBank for a preview of its import into the app: the products, access\n"
      "levels, mappings, product sets and packages it would add, the entries that already exist, and any\n"
      "issue or conflict. With --apply the additions are listed, confirmed and applied; a plan with issues or\n"
      "conflicts is refused. --activate-current also selects the catalog's current product set.\n"
      "\n"
      "The file is a regular file of at most 512 KiB, with at most 2,000 entries; its extension names its\n"
      "format, and QuillBank reads and checks the content:\n"
      "  .csv   a header and rows with the columns that quillbank migrate template prints:\n"
      "         platform (apple or google), product_id, display_name, product_type (subscription or\n"
      "         one_time_product), access_level, access_level_name, grant_mode (store_managed or\n"
      "         lifetime), product_set, product_set_name, package_id, package_type (weekly, monthly, ...,\n"
      "         annual, lifetime or custom), position (0 to 1000) and base_plan_id (Google only).\n"
      "  .json  a portable catalog, as quillbank migrate revenuecat --output writes it: an object with\n"
      "         \"version\": 1, \"source\" and the lists \"products\" (platform, product_id, display_name,\n"
      "         product_type, base_plan_ids), \"access_levels\" (lookup_key, display_name), \"mappings\"\n"
      "         (platform, product_id, access_level_key, grant_mode) and \"product_sets\" (identifier,\n"
      "         display_name, and packages with identifier, platform, product_id, package_type, position\n"
      "         and base_plan_id), and optionally \"current_product_set\".";
  cmd->example =
      "quillbank migrate template > catalog.csv\n"
      "quillbank migrate file catalog.csv\n"
      "quillbank migrate file catalog.json 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --apply --activate-current";
  cmd->addBool(options->apply, "apply", "Apply after showing the plan and confirming it");
  cmd->addBool(options->activateCurrent, "activate-current",
               "Also select the source's current product set, as shown in the plan");
  return cmd;
}

void runMigrateFile(const platform::Context& ctx, const MigrateFileOptions& options, Console& console,
                    const service::Scope& scope) {
  // Comes first, so an app that cannot be resolved ends the command before the catalog file is
  // read.
  service::App app = service::resolveApp(ctx, scope, options.appID, "", true);
  // Members of a braced initializer are evaluated in order, so catalogFormat judges the path
  // before readCatalogFile runs. Both flags are passed on as given; how they combine is left to
  // importCatalog.
  importCatalog(ctx,
                {.format = catalogimport::catalogFormat(options.path),
                 .content = catalogimport::readCatalogFile(options.path),
                 .activateCurrent = options.activateCurrent,
                 .apply = options.apply},
                app, console, scope.session.api());
}

// The action keeps a reference to the Runner, which must therefore outlive the command. r.scope()
// is called when the action runs, not while the command is being built.
std::unique_ptr<Command> migrateFileCommand(Runner& r) {
  return newMigrateFileCommand([&r](const auto& options) { runMigrateFile(r.ctx, options, r.console, r.scope()); });
}

}  // namespace quillbank::cli
