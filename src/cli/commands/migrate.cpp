/*
 * Assembles the `migrate` group from its help text and seven child commands, each made by a
 * builder of its own that receives the same runner. Nothing is imported here; building the group
 * only sets up commands to be run later.
 */
#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> migrateCommand(Runner& r) {
  auto migrate = std::make_unique<Command>(
      "migrate", "Preview and import catalogs; move verified purchase evidence with checkpoints");
  migrate->longHelp =
      "Catalog imports, from a file, from the connected stores or from RevenueCat, always preview first: the\n"
      "plan lists what would be added, what already exists and any issue or conflict. With --apply the\n"
      "additions are confirmed and applied exactly as previewed; an import only adds, it never changes or\n"
      "removes existing entries.\n"
      "\n"
      "Purchase imports check a CSV file of store evidence on this computer first; with --apply they submit\n"
      "each purchase for verification with its store and record the progress in a private checkpoint, from\n"
      "which an interrupted import resumes.";
  // The children are added in the order in which commands.h declares their builders, and the group
  // takes ownership of each.
  migrate->add(migrateFileCommand(r));
  migrate->add(migratePurchasesCommand(r));
  migrate->add(migrateStoreCommand(r));
  migrate->add(migrateRevenuecatCommand(r));
  migrate->add(migrateHistoryCommand(r));
  migrate->add(migrateTemplateCommand(r));
  migrate->add(migrateEvidenceCommand(r));
  return migrate;
}

}  // namespace quillbank::cli
