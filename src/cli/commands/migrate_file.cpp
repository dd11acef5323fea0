// `migrate file`, `migrate history` and `migrate template`: import a catalog file, list past
// imports, and print the portable CSV template.
#include "catalogimport/catalog_file.h"
#include "cli/commands/commands.h"
#include "cli/endpoints.h"
#include "cli/import_catalog.h"
#include "cli/project_choice.h"
#include "platform/error.h"

namespace quillbank::cli {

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
        App app = resolveApp(r, r.ctx, optionalArg(args, 1), "", true);
        std::string content = readCatalogFile(args[0]);
        importCatalog(r, r.ctx, catalogFormat(args[0]), content, flags->activateCurrent, flags->apply, app);
      });
  cmd->addBool(flags->apply, "apply", "Apply after showing the plan and confirming it");
  cmd->addBool(flags->activateCurrent, "activate-current",
               "Also select the source's current product set, as shown in the plan");
  return cmd;
}

std::unique_ptr<Command> migrateHistoryCommand(Runner& r) {
  return std::make_unique<Command>("history [app-id]", "List recent successful catalog imports", ArgRule::atMostN(1),
                                   [&r](const std::vector<std::string>& args) {
                                     App app = resolveApp(r, r.ctx, optionalArg(args, 0), "", true);
                                     platform::Json imports = platform::Json::array();
                                     for (const auto& entry : listCatalogImports(r.ctx, *r.api, app.id)) {
                                       imports.push_back(entry);
                                     }
                                     r.render(imports);
                                   });
}

std::unique_ptr<Command> migrateTemplateCommand(Runner& r) {
  // Plain text, also under --json; needs no profile, lock or network.
  return std::make_unique<Command>("template", "Print the portable CSV catalog template", ArgRule::noArgs(),
                                   [&r](const std::vector<std::string>&) {
                                     r.out << kCatalogTemplate;
                                     r.out.flush();
                                     if (!r.out) platform::fail("write standard output: broken pipe or closed stream");
                                   });
}

}  // namespace quillbank::cli
