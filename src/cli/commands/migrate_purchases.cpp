#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/commands/commands.h"
#include "cli/progress_line.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "purchases/checkpoint_journal.h"
#include "purchases/import_observer.h"
#include "purchases/purchase_file.h"
#include "purchases/purchase_import.h"
#include "service/api_client.h"
#include "service/receipt_transport.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

namespace {

struct PurchaseFlags {
  bool apply = false, resume = false, tmpl = false;
  std::string checkpoint;
  int parallel = 1;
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

// Whether the import's notes go to a terminal as one rewritten line: standard error is a terminal,
// and notes are shown at all (not under --json).
bool liveProgress(const Console& console) {
  return !console.json() && console.errFd >= 0 && platform::isTerminal(console.errFd);
}

// The import's notes: one line per accepted row, or on a terminal one rewritten progress line with
// the retry waits below it and, once, a hint that --parallel would be quicker.
class ImportNotes : public purchases::ImportObserver {
 public:
  ImportNotes(Console& console, int64_t rows, int parallel)
      : console_(console), rows_(rows), parallel_(parallel), window_(parallel) {
    if (liveProgress(console)) progress_.emplace(console.errOut, terminalWidth(console.errFd));
  }

  void accepted(const purchases::PurchaseRow& row, int64_t done) override {
    std::string note = fmt::sprintf("Verified %d of %d records (CSV row %d).", done, rows_, row.number);
    ++sent_;
    if (!progress_) {
      console_.note("%s", note);
      return;
    }
    progress_->update(note, sent_, rows_ - done, parallel_ > 1 ? window_ : 0);
    if (parallel_ == 1 && !hinted_ && (sent_ >= kHintRows || progress_->elapsed() >= kHintTime)) {
      hinted_ = true;
      std::string hint = parallelHint(sent_, progress_->elapsed(), rows_ - done);
      if (!hint.empty()) progress_->line(hint);
    }
  }

  void retrying(const purchases::PurchaseRow& row, int status, std::chrono::milliseconds wait) override {
    if (progress_) {
      progress_->line(
          fmt::sprintf("Waiting %s before retrying CSV row %d (HTTP %d).", waitText(wait), row.number, status));
    }
  }

  void windowChanged(int window) override { window_ = window; }

  // Ends the progress line before the report.
  void end() {
    if (progress_) progress_->end();
  }

 private:
  // The rate behind the --parallel hint is measured over the first rows or the first seconds.
  static constexpr int64_t kHintRows = 20;
  static constexpr std::chrono::seconds kHintTime{5};

  Console& console_;
  int64_t rows_;
  int parallel_;
  int window_;
  int64_t sent_ = 0;
  bool hinted_ = false;
  std::optional<ProgressLine> progress_;
};

// Beside a failed preflight's error (its first fault): the rows after it with their problems, so
// that the file can be mended in one pass.
void noteFurtherRows(Runner& r, const purchases::PreflightError& error) {
  for (const auto& problem : error.furtherRows) r.console.note("%s", problem);
  if (error.unlistedRows == 1) r.console.note("…and 1 more row with a problem.");
  if (error.unlistedRows > 1) r.console.note("…and %d more rows with problems.", error.unlistedRows);
  if (!error.stoppedBy.empty()) r.console.note("%s", error.stoppedBy);
}

purchases::Preflight preflight(Runner& r, const std::string& csvPath) {
  try {
    return purchases::preflightFile(csvPath);
  } catch (const purchases::PreflightError& error) {
    noteFurtherRows(r, error);
    throw;
  }
}

// Beside the refusal of a checkpoint made for other inputs: which of them differ, and whether the
// checkpoint can simply go. The app secret is named only, never shown in any form.
void noteMismatch(Runner& r, const purchases::CheckpointMismatch& mismatch, const std::string& origin) {
  if (mismatch.unreadable) r.console.note("The checkpoint's first line is not a checkpoint header.");
  if (mismatch.version) r.console.note("The checkpoint's format version is not %d.", purchases::kCheckpointVersion);
  if (mismatch.fileDigest) {
    r.console.note("The purchase file's digest differs from the checkpoint's: the file changed, or it is another one.");
  }
  if (mismatch.api && !mismatch.recordedAPI.empty()) {
    r.console.note("The API origin differs from the checkpoint's: it was made for %s, not %s.", mismatch.recordedAPI, origin);
  } else if (mismatch.api) {
    r.console.note("The API origin differs from the checkpoint's.");
  }
  if (mismatch.keyDigest) {
    r.console.note("The app secret's digest differs from the checkpoint's: it was made with another app secret.");
  }
  if (mismatch.noRecords) r.console.note("The checkpoint records no accepted row; remove it to start over.");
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
  r.console.render(summary);
}

void submitAll(Runner& r, const PurchaseFlags& flags, const purchases::Preflight& preflight) {
  const auto& rows = preflight.rows;
  platform::Secret secret(
      r.console.input("QuillBank app secret (QUILLBANK_APP_SECRET)", environment("QUILLBANK_APP_SECRET"), true));
  checkAppSecret(secret.text());
  const std::string& origin = r.session.profile().api;

  r.console.note(
      "Submit %d records to %s. The app secret selects the destination app; --project and the dashboard's "
      "selected app do not apply. Normal access-change webhooks may fire.",
      rows.size(), origin);
  r.console.confirm("Submit these purchases for store verification?");

  std::unique_ptr<purchases::PurchaseJournal> journal;
  try {
    journal = purchases::openPurchaseJournal(flags.checkpoint, purchases::kCheckpointVersion, preflight.fileDigest,
                                             origin, platform::sha256Hex(secret.text()), rows, flags.resume);
  } catch (const purchases::CheckpointMismatchError& error) {
    noteMismatch(r, error.mismatch(), origin);
    throw;
  }
  ImportNotes notes(r.console, static_cast<int64_t>(rows.size()), flags.parallel);
  purchases::PurchaseImport import(r.ctx, rows, *journal, purchases::importSettings(origin, flags.parallel, service::newReceiptTransport), notes);
  auto outcome = import.run(secret.text());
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
  report["checkpoint"] = flags.checkpoint;
  report["failed"] = failed;
  report["remaining"] = static_cast<int64_t>(rows.size()) - outcome.accepted - outcome.alreadyCompleted;
  report["status"] = "finished";
  r.console.render(report);
  if (!failed.empty()) {
    fail(
        "some purchases were not accepted; review the row report and resume the same file with --apply --resume "
        "--checkpoint");
  }
}

void migratePurchases(Runner& r, const PurchaseFlags& flags, const std::vector<std::string>& args) {
  if (flags.tmpl) {
    r.console.out << "platform,app_user_id,store_payload,product_type\n"
                     "google,your-stable-user-id,REPLACE_WITH_REAL_PURCHASE_TOKEN,subscription\n";
    r.console.out.flush();
    if (!r.console.out) fail("write standard output: broken pipe or closed stream");
    return;
  }
  if (args.size() != 1) fail("choose a purchase CSV, or use --template");
  if (flags.parallel < 1 || flags.parallel > purchases::kMaxParallel) {
    fail("--parallel must be between 1 and %d", purchases::kMaxParallel);
  }
  const std::string& csvPath = args[0];

  auto checked = preflight(r, csvPath);
  if (!flags.apply) {
    renderPreflight(r, checked);
    return;
  }
  if (flags.checkpoint.empty()) {
    fail("--checkpoint is required with --apply; choose a private local path for resumable progress");
  }
  if (absolutePath(csvPath) == absolutePath(flags.checkpoint)) fail("checkpoint cannot be the purchase input file");

  r.session.load();  // settles the API origin; no QuillBank sign-in is needed
  submitAll(r, flags, checked);
}

}  // namespace

std::unique_ptr<Command> migratePurchasesCommand(Runner& r) {
  auto flags = std::make_shared<PurchaseFlags>();
  auto cmd = std::make_unique<Command>(
      "purchases [purchases.csv]",
      "Preflight verified purchases; --apply submits them with a resumable private checkpoint", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>& args) { migratePurchases(r, *flags, args); });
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
  cmd->addInt(flags->parallel, "parallel", "Send up to N purchases at once (1 to 32)");
  return cmd;
}

}  // namespace quillbank::cli
