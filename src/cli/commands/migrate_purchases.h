#pragma once
// `migrate purchases`: the preflight of a purchase CSV, and with --apply its submission with a
// resumable private checkpoint.
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/session.h"

namespace quillbank::cli {

struct MigratePurchasesOptions {
  std::optional<std::string> csvPath;  // the argument
  bool apply = false;                  // --apply
  bool resume = false;                 // --resume
  bool tmpl = false;                   // --template
  std::string checkpoint;              // --checkpoint
  int parallel = 1;                    // --parallel
};

std::unique_ptr<Command> newMigratePurchasesCommand(RunWith<MigratePurchasesOptions> run);

// Loads the profile only with --apply (for the API origin; no sign-in is needed).
void runMigratePurchases(const platform::Context& ctx, const MigratePurchasesOptions& options, Console& console,
                         service::ProfileSession& session);

}  // namespace quillbank::cli
