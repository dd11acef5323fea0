// `migrate file`, `migrate history` and `migrate template`: import a catalog file, list past
// imports, and print the portable CSV template.
#include "catalogimport/catalog_file.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "platform/error.h"
#include "service/endpoints.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::App;
using service::listCatalogImports;
using service::resolveApp;

using catalogimport::catalogFormat;
using catalogimport::kCatalogTemplate;
using catalogimport::readCatalogFile;

namespace {

std::string optionalArg(const std::vector<std::string>& args, size_t index) {
  return index < args.size() ? args[index] : "";
}

}  // namespace

std::unique_ptr<Command> migrateFileCommand(Runner& r) {
  struct FileFlags {
    bool apply = false, activateCurrent = false;
  };
  auto flags = std::make_shared<FileFlags>();
  auto cmd = std::make_unique<Command>(
      "file <catalog.csv|catalog.json> [app-id]", "Preview a catalog file, or apply it with --apply",
      ArgRule::range(1, 2), [&r, flags](const std::vector<std::string>& args) {
        App app = resolveApp(r.ctx, r.scope(), optionalArg(args, 1), "", true);
        std::string content = readCatalogFile(args[0]);
        importCatalog(r, r.ctx, catalogFormat(args[0]), content, flags->activateCurrent, flags->apply, app);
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
  cmd->addBool(flags->apply, "apply", "Apply after showing the plan and confirming it");
  cmd->addBool(flags->activateCurrent, "activate-current",
               "Also select the source's current product set, as shown in the plan");
  return cmd;
}

std::unique_ptr<Command> migrateHistoryCommand(Runner& r) {
  auto cmd = std::make_unique<Command>("history [app-id]", "List recent successful catalog imports",
                                       ArgRule::atMostN(1), [&r](const std::vector<std::string>& args) {
                                         App app = resolveApp(r.ctx, r.scope(), optionalArg(args, 0), "", true);
                                         platform::Json imports = platform::Json::array();
                                         for (const auto& entry : listCatalogImports(r.ctx, r.session.api(), app.id)) {
                                           imports.push_back(entry);
                                         }
                                         r.console.render(imports);
                                       });
  cmd->longHelp =
      "Lists the app's recent successful catalog imports, as QuillBank reports them: each with its ID,\n"
      "source, counts of entries created, kept and in conflict, and the time it was applied.";
  cmd->example = "quillbank migrate history\nquillbank migrate history 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --json";
  return cmd;
}

std::unique_ptr<Command> migrateTemplateCommand(Runner& r) {
  // Plain text, also under --json; needs no profile, lock or network.
  auto cmd = std::make_unique<Command>("template", "Print the portable CSV catalog template", ArgRule::noArgs(),
                                       [&r](const std::vector<std::string>&) {
                                         r.console.out << kCatalogTemplate;
                                         r.console.out.flush();
                                         if (!r.console.out)
                                           platform::fail("write standard output: broken pipe or closed stream");
                                       });
  cmd->longHelp =
      "Prints the CSV catalog template: the header and two example rows, one product per store granting\n"
      "the same access level, both offered as monthly packages of one product set. Fill it in and import\n"
      "it with quillbank migrate file. Needs no sign-in; the output is the same with --json.";
  cmd->example = "quillbank migrate template > catalog.csv";
  return cmd;
}

}  // namespace quillbank::cli
