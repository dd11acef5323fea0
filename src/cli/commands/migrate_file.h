#pragma once
// `migrate file`: a catalog file on this computer, previewed and with --apply imported into an app.
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct MigrateFileOptions {
  std::string path;              // the first argument: catalog.csv or catalog.json
  std::string appID;             // the optional second argument
  bool apply = false;            // --apply
  bool activateCurrent = false;  // --activate-current
};

std::unique_ptr<Command> newMigrateFileCommand(RunWith<MigrateFileOptions> run);

// Resolves the app, then reads the file (its extension names the format) and hands it to the
// shared catalog import.
void runMigrateFile(const platform::Context& ctx, const MigrateFileOptions& options, Console& console,
                    const service::Scope& scope);

}  // namespace quillbank::cli
