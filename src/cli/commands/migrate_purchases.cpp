/*
 * Checks a purchase CSV locally and, with --apply, submits its rows under a checkpoint journal
 * that makes the import resumable. runMigratePurchases is the gate: it handles the template, the
 * option checks and the preflight, and without --apply it stops at the summary. submitAll then
 * takes the secret, asks for confirmation, opens the journal, runs the import and reports. The
 * preflight result feeds both paths, and its file digest ties the journal to the exact input.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/commands/migrate_purchases.h"

#include "cli/commands/commands.h"
#include "cli/import_progress.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "purchases/checkpoint_journal.h"
#include "purchases/purchase_file.h"
#include "purchases/purchase_import.h"
#include "service/api_client.h"
#include "service/receipt_transport.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

namespace {

constexpr const char* kAppSecretPrefix = QUILLBANK_APP_SECRET_PREFIX;

using platform::environment;

// The path made absolute and lexically clean, so that two spellings of one path compare equal.
std::string absolutePath(const std::string& path) {
  // The error_code overload reports failure without throwing; the path is then returned as given,
  // and the caller compares the raw text.
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  // From /home/u, "./in/../p.csv" becomes "/home/u/p.csv". Normalizing can leave a trailing slash,
  // which the loop strips, while the size check keeps the root "/" from becoming empty.
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Accepts only text that starts with the prefix and holds no space, tab or line break, so a secret
// pasted with a trailing newline is refused. The message shows the expected prefix and never the
// value entered.
void checkAppSecret(const std::string& secret) {
  std::string_view prefix = kAppSecretPrefix;
  bool valid = secret.size() >= prefix.size() && secret.compare(0, prefix.size(), prefix) == 0 &&
               secret.find_first_of(" \t\r\n") == std::string::npos;
  if (!valid) {
    fail("QUILLBANK_APP_SECRET must be an app secret starting with %s, not an SDK public key", prefix);
  }
}

// Beside a failed preflight's error (its first fault): the rows after it with their problems, so
// that the file can be mended in one pass.
void noteFurtherRows(Console& console, const purchases::PreflightError& error) {
  // Listed problems come first, then the count of those left out: 0 prints nothing, 1 takes the
  // singular line and 5 gives "…and 5 more rows with problems."
  for (const auto& problem : error.furtherRows) console.note("%s", problem);
  if (error.unlistedRows == 1) console.note("…and 1 more row with a problem.");
  if (error.unlistedRows > 1) console.note("…and %d more rows with problems.", error.unlistedRows);
  if (!error.stoppedBy.empty()) console.note("%s", error.stoppedBy);
}

// Prints the further rows and then rethrows the same exception, so the first fault still reaches
// the caller as the command's error. Other exception types pass through without notes.
purchases::Preflight preflight(Console& console, const std::string& csvPath) {
  try {
    return purchases::preflightFile(csvPath);
  } catch (const purchases::PreflightError& error) {
    noteFurtherRows(console, error);
    throw;
  }
}

// Beside the refusal of a checkpoint made for other inputs: which of them differ, and whether the
// checkpoint can simply go. The app secret is named only, never shown in any form.
void noteMismatch(Console& console, const purchases::CheckpointMismatch& mismatch, const std::string& origin) {
  // The checks are independent, so one refused checkpoint can produce several notes.
  if (mismatch.unreadable) console.note("The checkpoint's first line is not a checkpoint header.");
  if (mismatch.version) console.note("The checkpoint's format version is not %d.", purchases::kCheckpointVersion);
  if (mismatch.fileDigest) {
    console.note("The purchase file's digest differs from the checkpoint's: the file changed, or it is another one.");
  }
  // Both origins are named only when the checkpoint yielded one; otherwise the branch below says
  // just that they differ, rather than printing an empty name.
  if (mismatch.api && !mismatch.recordedAPI.empty()) {
    console.note("The API origin differs from the checkpoint's: it was made for %s, not %s.", mismatch.recordedAPI,
                 origin);
  } else if (mismatch.api) {
    console.note("The API origin differs from the checkpoint's.");
  }
  if (mismatch.keyDigest) {
    console.note("The app secret's digest differs from the checkpoint's: it was made with another app secret.");
  }
  if (mismatch.noRecords) console.note("The checkpoint records no accepted row; remove it to start over.");
}

// Renders the result of a run without --apply: counts per store, duplicates and the digest of the
// file, plus the step to take next. It needs neither the session nor the secret.
void renderPreflight(Console& console, const purchases::Preflight& preflight) {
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
  console.render(summary);
}

// Expects rows that passed the preflight and a checkpoint path that the caller has checked. The
// order matters: the secret is needed for the journal's digest, and the journal must be open
// before the import can record accepted rows.
void submitAll(const platform::Context& ctx, const MigratePurchasesOptions& options, Console& console,
               const std::string& origin, const purchases::Preflight& preflight) {
  const auto& rows = preflight.rows;
  platform::Secret secret(
      console.input("QuillBank app secret (QUILLBANK_APP_SECRET)", environment("QUILLBANK_APP_SECRET"), true));
  checkAppSecret(secret.text());

  // Shown before the question so that the user confirms a known row count and origin. No journal
  // is opened and no purchase is sent before that point.
  console.note(
      "Submit %d records to %s. The app secret selects the destination app; --project and the dashboard's "
      "selected app do not apply. Normal access-change webhooks may fire.",
      rows.size(), origin);
  console.confirm("Submit these purchases for store verification?");

  // Declared outside the try block because the import uses it afterwards. The journal is opened
  // against the format version, file digest, origin and a SHA-256 of the secret, so the secret's
  // text is not handed to it. On a mismatch the differences are noted and the error is rethrown
  // before anything is submitted.
  std::unique_ptr<purchases::PurchaseJournal> journal;
  try {
    journal = purchases::openPurchaseJournal(options.checkpoint, purchases::kCheckpointVersion, preflight.fileDigest,
                                             origin, platform::sha256Hex(secret.text()), rows, options.resume);
  } catch (const purchases::CheckpointMismatchError& error) {
    noteMismatch(console, error.mismatch(), origin);
    throw;
  }
  // Declared before the import, as the journal is, so both are still alive when the import is
  // destroyed.
  ImportNotes notes(console, static_cast<int64_t>(rows.size()), options.parallel);
  purchases::PurchaseImport import(
      ctx, rows, *journal, purchases::importSettings(origin, options.parallel, service::newReceiptTransport), notes);
  auto outcome = import.run(secret.text());
  // Progress notes end and the journal is closed before the report is rendered, so the final JSON
  // follows all progress output.
  notes.end();
  journal->close();

  Json failed = Json::array();
  for (const auto& failure : outcome.failed) {
    Json item = Json::object();
    item["row"] = failure.row;
    item["http_status"] = failure.status;
    item["message"] = failure.message;
    failed.push_back(item);
  }
  Json report = Json::object();  // members in lexicographic order
  report["accepted"] = outcome.accepted;
  report["already_completed"] = outcome.alreadyCompleted;
  report["checkpoint"] = options.checkpoint;
  report["failed"] = failed;
  // Failed rows still count as remaining, since only accepted and already completed rows are
  // subtracted: 10 rows with 6 accepted, 3 completed earlier and 1 failed leave 10 - 6 - 3 = 1.
  // The two subtracted counts must not overlap. The cast keeps the arithmetic signed, as size() is
  // unsigned.
  report["remaining"] = static_cast<int64_t>(rows.size()) - outcome.accepted - outcome.alreadyCompleted;
  report["status"] = "finished";
  console.render(report);
  // Comes after rendering, so a run with refused rows prints its full report and still ends as an
  // error.
  if (!failed.empty()) {
    fail(
        "some purchases were not accepted; review the row report and resume the same file with --apply --resume "
        "--checkpoint");
  }
}

}  // namespace

void runMigratePurchases(const platform::Context& ctx, const MigratePurchasesOptions& options, Console& console,
                         service::ProfileSession& session) {
  // The template takes precedence over every other option and returns before a CSV path is
  // required.
  if (options.tmpl) {
    console.out << "platform,app_user_id,store_payload,product_type\n"
                   "google,your-stable-user-id,REPLACE_WITH_REAL_PURCHASE_TOKEN,subscription\n";
    // Flushing first makes a failed write show up in the stream state tested next, instead of
    // staying hidden in the buffer.
    console.out.flush();
    if (!console.out) fail("write standard output: broken pipe or closed stream");
    return;
  }
  // These checks need only the options, so they run before the file is read. A --parallel of 0 is
  // refused even for a plain preflight.
  if (!options.csvPath) fail("choose a purchase CSV, or use --template");
  if (options.parallel < 1 || options.parallel > purchases::kMaxParallel) {
    fail("--parallel must be between 1 and %d", purchases::kMaxParallel);
  }
  const std::string& csvPath = *options.csvPath;

  // Runs in both modes, so --apply never submits rows that have not just been checked. Without
  // --apply the function ends after the summary, before the session is loaded.
  auto checked = preflight(console, csvPath);
  if (!options.apply) {
    renderPreflight(console, checked);
    return;
  }
  // Tested only past the preflight branch, so a plain check works without a checkpoint.
  if (options.checkpoint.empty()) {
    fail("--checkpoint is required with --apply; choose a private local path for resumable progress");
  }
  // Keeps the journal from being written over the purchases. Both sides are normalized, so
  // "./p.csv" and "p.csv" count as the same file.
  if (absolutePath(csvPath) == absolutePath(options.checkpoint)) fail("checkpoint cannot be the purchase input file");

  session.load();  // settles the API origin; no QuillBank sign-in is needed
  submitAll(ctx, options, console, session.profile().api, checked);
}

std::unique_ptr<Command> newMigratePurchasesCommand(RunWith<MigratePurchasesOptions> run) {
  auto flags = std::make_shared<MigratePurchasesOptions>();
  auto cmd = std::make_unique<Command>(
      "purchases [purchases.csv]",
      "Preflight verified purchases; --apply submits them with a resumable private checkpoint", ArgRule::atMostN(1),
      [run, flags](const std::vector<std::string>& args) {
        // Works on a copy, so the positional path never enters the shared flags. With no argument
        // csvPath stays unset, which runMigratePurchases accepts only together with --template.
        MigratePurchasesOptions options = *flags;
        if (!args.empty()) options.csvPath = args[0];
        run(options);
      });
  cmd->longHelp =
      "Moves evidence of purchases that customers already made in the App Store and Google Play into\n"
      "QuillBank, which verifies each purchase with its store. Without --apply the whole CSV file is checked\n"
      "on this computer (its columns, each row's identity and payload, and that every purchase belongs to\n"
      "one App User ID) and a summary is printed; nothing is sent and no sign-in is needed.\n"
      "\n"
      "The CSV file has a header and one purchase per row, at most 64 MiB and 20,000 rows (--template prints\n"
      "an example). Its columns, in any order:\n"
      "  platform       apple or google\n"
      "  app_user_id    the customer's ID in your app, exactly as your app uses it (1 to 512 bytes; it is\n"
      "                 never rewritten, so remove surrounding spaces yourself)\n"
      "  store_payload  Apple: the StoreKit 2 signed transaction (JWS); legacy receipts are not accepted.\n"
      "                 Google: the purchase token.\n"
      "  product_type   Google: subscription or one_time_product; ignored for Apple.\n"
      "The store_payload column may also be headed token, receipt, purchase_token or signed_transaction,\n"
      "and app_user_id user_id; a product_id column is allowed and ignored.\n"
      "\n"
      "With --apply the command asks for the destination app's secret (QUILLBANK_APP_SECRET, or a hidden\n"
      "prompt), confirms, and submits the purchases one at a time or, with --parallel N (1 to 32, default\n"
      "1), up to N at once; rate limits and brief outages are retried. The app secret alone selects the\n"
      "destination app: --project and the default app do not apply. Each accepted purchase is recorded at\n"
      "once in the --checkpoint file, a new private JSONL file of row numbers, row digests and QuillBank's\n"
      "event IDs, with no receipts, tokens or App User IDs. A final report counts the accepted, already\n"
      "completed, failed and remaining rows.\n"
      "\n"
      "To resume after an interruption, a crash or refused rows, run again with --apply --resume\n"
      "--checkpoint and the same checkpoint file, the same unchanged CSV file, the same app secret and the\n"
      "same API origin: rows already accepted are skipped and the others are sent. While an import runs, the\n"
      "checkpoint's .lock file keeps a second import out; after a crash, remove it once no import is running.";
  cmd->example =
      "quillbank migrate purchases --template > purchases.csv\n"
      "quillbank migrate purchases purchases.csv\n"
      "quillbank migrate purchases purchases.csv --apply --checkpoint ./purchase-import.jsonl\n"
      "quillbank migrate purchases purchases.csv --apply --checkpoint ./purchase-import.jsonl --parallel 8\n"
      "quillbank migrate purchases purchases.csv --apply --resume --checkpoint ./purchase-import.jsonl";
  cmd->environment = {
      {"QUILLBANK_APP_SECRET",
       "App secret of the destination app for migrate purchases --apply; asked for without echo when not set."},
  };
  cmd->addBool(flags->apply, "apply", "Submit evidence after local preflight and confirmation");
  cmd->addBool(flags->resume, "resume", "Resume the same file, app secret, and API origin from an existing checkpoint");
  cmd->addBool(flags->tmpl, "template", "Print purchase CSV headers and a placeholder example");
  cmd->addString(flags->checkpoint, "checkpoint", "Private JSONL progress file (no receipts, tokens, or App User IDs)");
  // No bounds are passed here; runMigratePurchases enforces the range.
  cmd->addInt(flags->parallel, "parallel", "Send up to N purchases at once (1 to 32)");
  return cmd;
}

// Hands over r.session rather than a scope, because the app secret picks the destination and no
// project or app has to be resolved. The captured Runner must outlive the command.
std::unique_ptr<Command> migratePurchasesCommand(Runner& r) {
  return newMigratePurchasesCommand(
      [&r](const auto& options) { runMigratePurchases(r.ctx, options, r.console, r.session); });
}

}  // namespace quillbank::cli
