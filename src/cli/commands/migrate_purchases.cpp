#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> purchasesCommand(Runner& r) {
  struct PurchaseFlags {
    bool apply = false, resume = false, tmpl = false;
    std::string checkpoint;
  };
  auto flags = std::make_shared<PurchaseFlags>();
  auto cmd = std::make_unique<Command>(
      "purchases [purchases.csv]",
      "Preflight verified purchases; --apply submits them with a resumable private checkpoint", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>&) { notAvailableYet("migrate purchases"); });
  cmd->addBool(flags->apply, "apply", "Submit evidence after local preflight and confirmation");
  cmd->addBool(flags->resume, "resume", "Resume the same file, app secret, and API origin from an existing checkpoint");
  cmd->addBool(flags->tmpl, "template", "Print purchase CSV headers and a placeholder example");
  cmd->addString(flags->checkpoint, "checkpoint", "Private JSONL progress file (no receipts, tokens, or App User IDs)");
  return cmd;
}

}  // namespace quillbank::cli
