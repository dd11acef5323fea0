/*
 * Builds `migrate template`, which takes no arguments and writes a constant CSV text to the stream
 * it is given, bypassing the console's rendering.
 */
#include "cli/commands/migrate_template.h"

#include "catalogimport/catalog_file.h"
#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "platform/error.h"

namespace quillbank::cli {

std::unique_ptr<Command> newMigrateTemplateCommand(RunWith<MigrateTemplateOptions> run) {
  auto cmd = std::make_unique<Command>("template", "Print the portable CSV catalog template", ArgRule::noArgs(),
                                       [run](const std::vector<std::string>&) { run({}); });
  cmd->longHelp =
      "Prints the CSV catalog template: the header and two example rows, one product per store granting\n"
      "the same access level, both offered as monthly packages of one product set. Fill it in and import\n"
      "it with quillbank migrate file. Needs no sign-in; the output is the same with --json.";
  cmd->example = "quillbank migrate template > catalog.csv";
  return cmd;
}

void runMigrateTemplate(std::ostream& out) {
  out << catalogimport::kCatalogTemplate;
  // Buffered output may fail only when it is pushed out, for example into a full disk or a closed
  // pipe. Flushing before the check lets such a failure end the command with an error instead of
  // passing as success.
  out.flush();
  if (!out) platform::fail("write standard output: broken pipe or closed stream");
}

std::unique_ptr<Command> migrateTemplateCommand(Runner& r) {
  return newMigrateTemplateCommand([&r](const auto&) { runMigrateTemplate(r.console.out); });
}

}  // namespace quillbank::cli
