#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/api_client.h"
#include "cli/commands/commands.h"
#include "cli/progress_line.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "purchases/checkpoint_journal.h"
#include "purchases/purchase_file.h"
#include "purchases/receipts.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

namespace {

struct PurchaseFlags {
  bool apply = false, resume = false, tmpl = false;
  std::string checkpoint;
};

constexpr const char* kAppSecretPrefix = QUILLBANK_APP_SECRET_PREFIX;

using platform::environment;

// The path made absolute and lexically clean, so that two spellings of one path compare equal.
std::string absolutePath(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void checkAppSecret(const std::string& secret) {
  std::string_view prefix = kAppSecretPrefix;
  bool valid = secret.size() >= prefix.size() && secret.compare(0, prefix.size(), prefix) == 0 &&
               secret.find_first_of(" \t\r\n") == std::string::npos;
  if (!valid) {
    fail("QUILLBANK_APP_SECRET must be an app secret starting with %s, not an SDK public key", prefix);
  }
}

// The loop stops on statuses that later rows would meet too: no answer, authentication, rate
// limits and server faults.
bool stopsTheImport(int status) {
  return status == 0 || status == 401 || status == 403 || status == 429 || status >= 500;
}

// Whether the import's notes go to a terminal as one rewritten line: standard error is the
// process's own and a terminal, and notes are shown at all (not under --json).
bool liveProgress(const Runner& r) {
  return !r.json && r.errOut.rdbuf() == std::cerr.rdbuf() && platform::isTerminal(STDERR_FILENO);
}

void renderPreflight(Runner& r, const purchases::Preflight& preflight) {
  Json summary = Json::object();  // members in lexicographic order
  summary["apple"] = preflight.apple;
  summary["duplicate_records"] = preflight.duplicates;
  summary["file_digest"] = preflight.fileDigest;
  summary["google"] = preflight.google;
  summary["next"] =
      "Run with --apply --checkpoint ./purchase-import.jsonl. The app secret selects the destination; only "
      "server-verified evidence is accepted. Normal webhooks can fire.";
  summary["records"] = preflight.rows.size();
  summary["status"] = "preflight";
  r.render(summary);
}

void submitAll(Runner& r, const PurchaseFlags& flags, const purchases::Preflight& preflight) {
  const auto& rows = preflight.rows;
  platform::Secret secret(
      r.input("QuillBank app secret (QUILLBANK_APP_SECRET)", environment("QUILLBANK_APP_SECRET"), true));
  checkAppSecret(secret.text());
  const std::string& origin = r.profile.api;

  r.note(
      "Submit %d records to %s. The app secret selects the destination app; --project and the dashboard's "
      "selected app do not apply. Normal access-change webhooks may fire.",
      rows.size(), origin);
  r.confirm("Submit these purchases for store verification?");

  auto journal = purchases::openPurchaseJournal(flags.checkpoint, purchases::kCheckpointVersion, preflight.fileDigest,
                                                origin, platform::sha256Hex(secret.text()), rows, flags.resume);
  auto transport = purchases::receiptTransport(r.api->http());
  int64_t accepted = 0, alreadyCompleted = 0;
  // On a terminal the per-row notes share one line; elsewhere (pipes, logs) each stays a line.
  std::optional<ProgressLine> progress;
  if (liveProgress(r)) progress.emplace(r.errOut, terminalWidth(STDERR_FILENO));
  const purchases::PurchaseRow* current = nullptr;
  if (progress) {
    transport.retrying = [&](int status, std::chrono::milliseconds wait) {
      progress->line(
          fmt::sprintf("Waiting %s before retrying CSV row %d (HTTP %d).", waitText(wait), current->number, status));
    };
  }
  Json failed = Json::array();
  for (const auto& row : rows) {
    if (journal->completed.count(std::string(row.digest))) {
      ++alreadyCompleted;
      continue;
    }
    current = &row;
    auto result = purchases::submitPurchase(r.ctx, transport, origin, secret.text(), row.submission);
    if (!result.error) {
      journal->append(result.eventID, row);
      std::string note = fmt::sprintf("Verified %d of %d records (CSV row %d).", alreadyCompleted + accepted + 1,
                                      rows.size(), row.number);
      ++accepted;
      if (progress) {
        progress->update(note, accepted, static_cast<int64_t>(rows.size()) - alreadyCompleted - accepted);
      } else {
        r.note("%s", note);
      }
      continue;
    }
    Json failure = Json::object();
    failure["row"] = row.number;
    failure["http_status"] = result.status;
    failure["message"] = result.error->what();
    failed.push_back(failure);
    if (stopsTheImport(result.status) || r.ctx.cancelled()) break;
  }
  if (progress) progress->end();
  journal->close();

  Json report = Json::object();  // members in lexicographic order
  report["accepted"] = accepted;
  report["already_completed"] = alreadyCompleted;
  report["checkpoint"] = flags.checkpoint;
  report["failed"] = failed;
  report["remaining"] = static_cast<int64_t>(rows.size()) - accepted - alreadyCompleted;
  report["status"] = "finished";
  r.render(report);
  if (!failed.empty()) {
    fail(
        "some purchases were not accepted; review the row report and resume the same file with --apply --resume "
        "--checkpoint");
  }
}

void migratePurchases(Runner& r, const PurchaseFlags& flags, const std::vector<std::string>& args) {
  if (flags.tmpl) {
    r.out << "platform,app_user_id,store_payload,product_type\n"
             "google,your-stable-user-id,REPLACE_WITH_REAL_PURCHASE_TOKEN,subscription\n";
    r.out.flush();
    if (!r.out) fail("write standard output: broken pipe or closed stream");
    return;
  }
  if (args.size() != 1) fail("choose a purchase CSV, or use --template");
  const std::string& csvPath = args[0];

  auto preflight = purchases::preflightFile(csvPath);
  if (!flags.apply) {
    renderPreflight(r, preflight);
    return;
  }
  if (flags.checkpoint.empty()) {
    fail("--checkpoint is required with --apply; choose a private local path for resumable progress");
  }
  if (absolutePath(csvPath) == absolutePath(flags.checkpoint)) fail("checkpoint cannot be the purchase input file");

  r.load();  // settles the API origin; no QuillBank sign-in is needed
  submitAll(r, flags, preflight);
}

}  // namespace

std::unique_ptr<Command> migratePurchasesCommand(Runner& r) {
  auto flags = std::make_shared<PurchaseFlags>();
  auto cmd = std::make_unique<Command>(
      "purchases [purchases.csv]",
      "Preflight verified purchases; --apply submits them with a resumable private checkpoint", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>& args) { migratePurchases(r, *flags, args); });
  cmd->addBool(flags->apply, "apply", "Submit evidence after local preflight and confirmation");
  cmd->addBool(flags->resume, "resume", "Resume the same file, app secret, and API origin from an existing checkpoint");
  cmd->addBool(flags->tmpl, "template", "Print purchase CSV headers and a placeholder example");
  cmd->addString(flags->checkpoint, "checkpoint", "Private JSONL progress file (no receipts, tokens, or App User IDs)");
  return cmd;
}

}  // namespace quillbank::cli
