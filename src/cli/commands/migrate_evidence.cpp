/*
 * Turns a transaction export into a purchase CSV by fetching evidence for its purchases from the
 * App Store and Google Play. runMigrateEvidence drives it: it checks the options, reads the export
 * into a plan and notes its problems; a dry run then prints an estimate and stops. Otherwise it
 * settles the bundle ID and package name, builds a client for each store the plan holds, runs the
 * fetch with EvidenceNotes as its observer and renders a report. The plan is the shared input of
 * these steps, and the IDs must be settled before the clients are built from them.
 */
#include "cli/commands/migrate_evidence.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "cli/commands/commands.h"
#include "cli/progress_line.h"
#include "cli/setup/apple_credentials.h"
#include "cli/setup/credential_file.h"
#include "cli/setup/google_access.h"
#include "evidence/google_tokens.h"
#include "evidence/pooled_transport.h"
#include "evidence/service_account_key.h"
#include "evidence/store_settings.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "platform/terminal.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

namespace {

using evidence::Store;

// Accepts exactly these three lower-case words; anything else ends in fail, which does not return.
// It serves both to validate the option and to convert it.
evidence::EnvironmentChoice environmentChoice(const std::string& word) {
  if (word == "auto") return evidence::EnvironmentChoice::automatic;
  if (word == "production") return evidence::EnvironmentChoice::production;
  if (word == "sandbox") return evidence::EnvironmentChoice::sandbox;
  fail("--environment must be auto, production or sandbox");
}

// Runs before the export is opened, so a bad flag is reported without the wait for a large file.
void checkOptions(const MigrateEvidenceOptions& options) {
  // Called for its failure on an unknown word; the value is converted again where it is needed.
  environmentChoice(options.environment);
  if (options.parallel < 1 || options.parallel > evidence::kMaxFetchParallel) {
    fail("--parallel must be between 1 and %d", evidence::kMaxFetchParallel);
  }
  if (options.rate < 1) fail("--rate must be a positive number of requests per second");
  // A dry run writes no CSV, so it alone may leave out the output path.
  if (!options.dryRun && options.output.empty()) {
    fail("--output is required; choose a new file for the purchase CSV");
  }
}

// The row errors and conflicts of the export, beside the report: each can be mended in the export.
void noteExport(Console& console, const evidence::ExportPlan& plan) {
  const auto& summary = plan.summary;
  for (const auto& error : summary.rowErrors) console.note("Row %d: %s.", error.line, error.reason);
  // The count covers all bad rows, while the list may hold fewer. With 25 counted and 20 listed,
  // the last note speaks of 5 more. The size is cast to a signed type so that the difference is
  // signed too.
  int64_t unlisted = summary.rowErrorCount - static_cast<int64_t>(summary.rowErrors.size());
  if (unlisted > 0) console.note("…and %d more rows with problems.", unlisted);
  for (const auto& conflict : plan.lineages->conflicts()) {
    console.note("Rows %d and %d belong to one purchase but name different App User IDs; the newest row's is used.",
                 conflict.firstLine, conflict.line);
  }
  // The same split between a full count and a possibly shorter list applies to the conflicts.
  int64_t unlistedConflicts = plan.lineages->conflictCount() - static_cast<int64_t>(plan.lineages->conflicts().size());
  if (unlistedConflicts > 0) console.note("…and %d more purchases with different App User IDs.", unlistedConflicts);
}

// The members are set in name order by hand, to match the order that sortedObject gives the report
// around them.
Json storeCounts(const evidence::StoreCounts& counts) {
  Json json = Json::object();
  json["fetched"] = counts.fetched;
  json["lineages"] = counts.lineages;
  json["not_found"] = counts.notFound;
  json["refused"] = counts.refused;
  return json;
}

// A report's members, written in the byte order of their names.
using Members = std::map<std::string, Json>;

// The map iterates in key order, so callers may add members in any order. A dry run sets
// skipped_rows first, for example, yet apple is the first member copied.
Json sortedObject(const Members& members) {
  Json object = Json::object();
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}

// The members both reports share.
Members exportCounts(const evidence::ExportPlan& plan) {
  Members report;
  // Starts as an empty object, so the member is present even when no rows were skipped.
  Json skipped = Json::object();
  for (const auto& [store, rows] : plan.summary.skippedRows) skipped[store] = rows;
  report["skipped_rows"] = skipped;
  report["conflicts"] = plan.lineages->conflictCount();
  report["row_errors"] = plan.summary.rowErrorCount;
  return report;
}

// A path as one word of a shell command line.
std::string shellWord(const std::string& word) {
  // Words made of these characters are returned as they are. An empty word does not count as
  // plain, because without quotes it would vanish from the command line.
  bool plain = !word.empty() && word.find_first_not_of(
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789@%+=:,./_-") == std::string::npos;
  if (plain) return word;
  // Inside single quotes the shell takes every character literally except the quote itself. That
  // one is written by closing the quotes, adding an escaped quote and opening them again, so
  // it's.csv becomes 'it'\''s.csv'.
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void renderDryRun(Console& console, const MigrateEvidenceOptions& options, const evidence::ExportPlan& plan) {
  auto choice = environmentChoice(options.environment);
  // The estimate takes the package name straight from the flag; the app is not looked up, so a dry
  // run gets by without one.
  auto estimate = evidence::estimateFetch(plan, choice, options.rate, options.packageName);
  Members report = exportCounts(plan);
  // No store has answered yet, so the counts are built from the plan's number of lineages alone.
  evidence::StoreCounts apple{plan.lineages->count(Store::apple)}, google{plan.lineages->count(Store::google)};
  report["apple"] = storeCounts(apple);
  report["google"] = storeCounts(google);
  report["requests"] = estimate.appleRequests + estimate.googleRequests;
  // Rounded up to whole seconds: 12.2 becomes 13, and a fetch of a fraction of a second still
  // shows as 1.
  report["estimated_seconds"] = static_cast<int64_t>(std::ceil(estimate.seconds));
  report["status"] = "dry_run";
  console.render(sortedObject(report));
}

void renderReport(Console& console, const evidence::ExportPlan& plan, const evidence::FetchReport& fetched) {
  Members report = exportCounts(plan);
  report["apple"] = storeCounts(fetched.apple);
  report["google"] = storeCounts(fetched.google);
  Json outputs = Json::array();
  for (const auto& file : fetched.outputs.purchases) {
    Json item = Json::object();
    item["file"] = file.path;
    item["rows"] = file.rows;
    outputs.push_back(item);
  }
  report["outputs"] = outputs;
  // Null tells a reader of the report that no file of unresolved purchases was written.
  report["unresolved"] = fetched.outputs.unresolved ? Json(fetched.outputs.unresolved->path) : Json(nullptr);
  report["status"] = "finished";
  // Without a purchase file there is nothing to import, so no next command is suggested.
  if (fetched.outputs.purchases.empty()) {
    report["next"] = nullptr;
  } else {
    // The suggested command names the first file; when there are several, the outputs array lists
    // them all. The checkpoint suffix is added before quoting so that path and suffix stay one
    // shell word: my file.csv gives 'my file.csv.checkpoint.jsonl'.
    const std::string& first = fetched.outputs.purchases.front().path;
    report["next"] = "quillbank migrate purchases " + shellWord(first) + " --apply --checkpoint " +
                     shellWord(first + ".checkpoint.jsonl");
  }
  console.render(sortedObject(report));
}

// The bundle ID and package name the export's stores need: the flags', else the QuillBank app's.
evidence::JournalBinding appIdentity(const platform::Context& ctx, const MigrateEvidenceOptions& options,
                                     const evidence::ExportPlan& plan, const service::Scope& scope) {
  bool apple = plan.holds(Store::apple), google = plan.holds(Store::google);
  evidence::JournalBinding binding;
  // A flag for a store that the export does not hold is dropped, so the binding carries IDs only
  // for stores that take part.
  binding.bundleID = apple ? options.bundleID : "";
  binding.packageName = google ? options.packageName : "";
  // The app is resolved only when a needed ID is still missing. Flags that cover the export's
  // stores therefore avoid the lookup altogether.
  if ((apple && binding.bundleID.empty()) || (google && binding.packageName.empty())) {
    // Names the one store the export holds, or stays empty when it holds both. A Google-only
    // export without --package-name thus resolves an app for "google".
    std::string platform = apple && google ? "" : apple ? "apple" : "google";
    service::App app = service::resolveApp(ctx, scope, options.appID, platform, false);
    // A value from a flag is kept; the app's own ID fills only the gap.
    if (apple && binding.bundleID.empty()) binding.bundleID = app.appleBundleID;
    if (google && binding.packageName.empty()) binding.packageName = app.googlePackageName;
  }
  // The resolved app may lack the ID as well, so both are checked again before anything is built
  // on them.
  if (apple && binding.bundleID.empty()) {
    fail("the export holds App Store purchases but the app has no Apple bundle ID; pass --bundle-id");
  }
  if (google && binding.packageName.empty()) {
    fail("the export holds Google Play purchases but the app has no Google package name; pass --package-name");
  }
  return binding;
}

// The App Store client over the In-App Purchase key, read and checked as `setup apple` imports one.
std::unique_ptr<evidence::AppleClient> appleClient(const MigrateEvidenceOptions& options, Console& console,
                                                   const Console::SecretSink& addSecret, const std::string& bundleID,
                                                   const evidence::StoreSettings& origins,
                                                   evidence::StoreTransport transport) {
  if (options.keyFile.empty()) {
    fail("--key-file is required for the export's App Store purchases: the app's In-App Purchase key (.p8)");
  }
  // Only the key-related setup options are filled in; they carry this command's flags into the
  // shared import routine.
  SetupOptions setup;
  setup.platform = "apple";
  setup.keyFile = options.keyFile;
  setup.issuerID = options.issuerID;
  setup.keyID = options.keyID;
  AppleKey key = importApple(setup, console);
  // Registered before the move below, while the string still holds the key.
  addSecret(key.privateKey);
  evidence::AppleCredential credential{platform::Secret(std::move(key.privateKey)), key.id, key.issuerID, bundleID};
  // A moved-from string is valid but its content is unspecified, so it is wiped in case characters
  // of the key remain.
  platform::wipe(key.privateKey);
  return std::make_unique<evidence::AppleClient>(std::move(credential), origins.appleProduction, origins.appleSandbox,
                                                 std::move(transport), addSecret);
}

// The Play client over --service-account, else QUILLBANK_GOOGLE_ACCESS_TOKEN, else a browser sign-in.
std::unique_ptr<evidence::GoogleClient> googleClient(const platform::Context& ctx,
                                                     const MigrateEvidenceOptions& options, Console& console,
                                                     const Console::SecretSink& addSecret,
                                                     const std::string& packageName,
                                                     const evidence::StoreSettings& origins,
                                                     const std::function<evidence::StoreTransport()>& transport) {
  std::shared_ptr<evidence::AccessTokens> tokens;
  if (!options.serviceAccount.empty()) {
    // The file is read up to a fixed limit and held in a Secret. Its whole text is registered
    // before it is parsed, and the parser gets the sink as well for what it extracts.
    platform::Secret bytes(readCredentialFile(options.serviceAccount, kGoogleFileLimit));
    addSecret(bytes.text());
    evidence::ServiceAccountKey key = evidence::readServiceAccountKey(bytes.view(), addSecret);
    // The token source gets a transport of its own, separate from the one made for the Play client
    // at the end. That is why this function takes a factory where appleClient takes a finished
    // transport.
    tokens = std::make_shared<evidence::ServiceAccountTokens>(key, transport(), addSecret);
  } else {
    GoogleAccess access = signInToGoogle(ctx, options.oauthClient, console, addSecret);
    // Each token is registered once, however many requests it serves.
    struct Registered {
      std::mutex mutex;
      platform::Secret last;
    };
    // The callback must be copyable to be stored as a function, and a mutex is not, so the state
    // sits behind a shared pointer. Copies of the callback then also agree on which token was
    // registered last.
    tokens = std::make_shared<evidence::GivenTokens>(
        [source = access.tokens, addSecret,
         registered = std::make_shared<Registered>()](const platform::Context& context) {
          std::string token = source->accessToken(context);
          // The token is obtained before the lock is taken, so a slow refresh does not hold up
          // other requests here. The lock covers the comparison and the update together: tokens A,
          // A, B lead to two registrations.
          std::lock_guard lock(registered->mutex);
          if (registered->last.view() != token) {
            addSecret(token);
            registered->last = platform::Secret(token);
          }
          return token;
        });
  }
  return std::make_unique<evidence::GoogleClient>(origins.googlePlay, packageName, std::move(tokens), transport());
}

// This class shows a running fetch: on a terminal one rewritten line with the lineages answered,
// the rate, the time left and the requests in flight; pauses as notes of their own.
class EvidenceNotes : public evidence::FetchObserver {
 public:
  // The rewritten line needs a real terminal and human-readable output. In JSON mode, or with
  // errors redirected to a file, progress_ stays empty and the other methods go by that.
  EvidenceNotes(Console& console, int parallel) : console_(console), window_(parallel) {
    if (!console.json() && console.errFd >= 0 && platform::isTerminal(console.errFd)) {
      progress_.emplace(console.errOut, terminalWidth(console.errFd));
    }
  }

  void answered(int64_t done, int64_t total, int64_t sent) override {
    // Without a progress line the single answers are silent, which keeps a log free of one line
    // per purchase. With 40 of 100 done, the line is told that 60 remain.
    if (progress_) {
      progress_->update(fmt::format("Fetched {} of {} purchases.", done, total), sent, total - done, window_);
    }
  }
  void retrying(Store store, int status, std::chrono::milliseconds wait) override {
    // A status of 0 stands for a request that got no HTTP answer at all.
    std::string answer = status ? fmt::format("HTTP {}", status) : std::string("no answer");
    show(fmt::format("Waiting {} before asking {} again ({}).", waitText(wait), storeName(store), answer));
  }
  void paused(Store store, std::chrono::milliseconds wait) override {
    std::string who = store == Store::apple ? "The App Store" : "Google Play";
    show(fmt::format("{} asked to slow down; every request waits {}.", who, waitText(wait)));
  }
  // Only stored here; the next answered call shows it.
  void windowChanged(int window) override { window_ = window; }

  // Finishes the rewritten line, so that notes or the report printed afterwards do not run into
  // it. It does nothing when there is no line.
  void end() {
    if (progress_) progress_->end();
  }

 private:
  static std::string storeName(Store store) { return store == Store::apple ? "the App Store" : "Google Play"; }
  void show(const std::string& text) {
    // While the line is on screen, a message has to go through it, since writing to the console
    // directly would land in the middle of the rewritten text.
    if (progress_) {
      progress_->line(text);
    } else {
      // The text is passed as an argument, not as the format, so a percent sign in it would be
      // printed as it is.
      console_.note("%s", text);
    }
  }

  Console& console_;
  // Starts at the --parallel value and follows windowChanged from then on.
  int window_;
  std::optional<ProgressLine> progress_;
};

// Beside the refusal of a journal made for another export or app: what differs.
void noteJournalMismatch(Console& console, const evidence::JournalMismatch& mismatch) {
  // The checks are independent, so one journal can produce several notes.
  if (mismatch.unreadable) console.note("The journal's first line is not a journal header.");
  if (mismatch.version) console.note("The journal's format version is not %d.", evidence::kFetchJournalVersion);
  if (mismatch.exportDigest) {
    console.note("The export's digest differs from the journal's: the export changed, or it is another one.");
  }
  // The recorded ID is added in parentheses when the journal has one, as in " (com.acme.app)";
  // otherwise the sentence ends without it.
  if (mismatch.bundleID) {
    console.note("The bundle ID differs from the journal's%s.",
                 mismatch.recordedBundleID.empty() ? "" : " (" + mismatch.recordedBundleID + ")");
  }
  if (mismatch.packageName) {
    console.note("The package name differs from the journal's%s.",
                 mismatch.recordedPackageName.empty() ? "" : " (" + mismatch.recordedPackageName + ")");
  }
  if (mismatch.noRecords) console.note("The journal records no purchase yet; remove it to start over.");
}

}  // namespace

// Sets just the transport factory; limits, clock and wait keep the defaults of EvidenceRuntime. A
// caller with other needs passes a runtime of its own to runMigrateEvidence.
EvidenceRuntime defaultEvidenceRuntime() {
  EvidenceRuntime runtime;
  runtime.transport = [] { return evidence::pooledTransport(); };
  return runtime;
}

void runMigrateEvidence(const platform::Context& ctx, const MigrateEvidenceOptions& options, Console& console,
                        const service::Scope& scope, const Console::SecretSink& addSecret,
                        const EvidenceRuntime& runtime) {
  checkOptions(options);
  evidence::ExportPlan plan = evidence::readExportPlan(ctx, options.exportPath, runtime.limits.exportLimits);
  // Comes before the dry-run branch, so problems in the export are shown in both modes.
  noteExport(console, plan);
  // Returns before the app lookup and the credentials, so neither is needed for a dry run.
  if (options.dryRun) {
    renderDryRun(console, options, plan);
    return;
  }

  evidence::FetchSettings settings;
  settings.output = options.output;
  settings.resume = options.resume;
  settings.environment = environmentChoice(options.environment);
  settings.parallel = options.parallel;
  settings.rate = options.rate;
  settings.limits = runtime.limits;
  settings.now = runtime.now;
  settings.wait = runtime.wait;
  // Must be settled before the clients are made, because each is built for its ID. The same
  // binding goes into the fetch settings.
  settings.binding = appIdentity(ctx, options, plan, scope);

  evidence::StoreSettings origins = evidence::storeSettingsFromEnvironment();
  evidence::FetchClients clients;
  // Each call makes a new transport and gives it the runtime's clock, so transports and fetch go
  // by the same time. The runtime is captured by reference, which holds because the factory is
  // used only within this call.
  auto transport = [&runtime] {
    evidence::StoreTransport made = runtime.transport();
    made.now = runtime.now;
    return made;
  };
  // A client is built only for a store that the export holds. The other pointer stays null, and no
  // credential is asked for that store.
  if (plan.holds(Store::apple)) {
    clients.apple = appleClient(options, console, addSecret, settings.binding.bundleID, origins, transport());
  }
  if (plan.holds(Store::google)) {
    clients.google = googleClient(ctx, options, console, addSecret, settings.binding.packageName, origins, transport);
  }

  EvidenceNotes notes(console, options.parallel);
  evidence::FetchReport report;
  try {
    report = evidence::fetchEvidence(ctx, plan, settings, clients, notes);
  } catch (const evidence::JournalMismatchError& error) {
    // The progress line has to end before the notes are printed. The error is then rethrown, so
    // the notes explain the refusal but the command still fails.
    notes.end();
    noteJournalMismatch(console, error.mismatch());
    throw;
  }
  notes.end();
  renderReport(console, plan, report);
}

std::unique_ptr<Command> newMigrateEvidenceCommand(RunWith<MigrateEvidenceOptions> run) {
  auto flags = std::make_shared<MigrateEvidenceOptions>();
  auto cmd = std::make_unique<Command>("evidence <export.csv|export.csv.gz> [app-id]",
                                       "Fetch signed store evidence for a transaction export into a purchase CSV",
                                       ArgRule::range(1, 2), [run, flags](const std::vector<std::string>& args) {
                                         // Works on a copy, so the positional arguments do not
                                         // change the record that the flags write to.
                                         MigrateEvidenceOptions options = *flags;
                                         options.exportPath = args[0];
                                         // The argument rule guarantees the export path but not
                                         // the app-id; when that is left out, appID keeps the
                                         // value from the options record.
                                         if (args.size() > 1) options.appID = args[1];
                                         run(options);
                                       });
  cmd->longHelp =
      "Turns a transaction export into the purchase CSV that migrate purchases imports: for each purchase\n"
      "(a subscription with its renewals, or a one-time purchase) it fetches the StoreKit 2 signed\n"
      "transaction from the App Store Server API, or the purchase token from the Play Developer API, with\n"
      "the app's own credentials. The export is RevenueCat's transactions export (CSV, comma or semicolon\n"
      "separated, gzip-compressed or not) or a plain CSV with the columns platform, app_user_id and\n"
      "transaction_id, and optionally original_transaction_id, product_type and environment. Rows of other\n"
      "stores are counted and skipped.\n"
      "\n"
      "The bundle ID and package name are the QuillBank app's (the argument, else the default app), or\n"
      "--bundle-id and --package-name without a QuillBank sign-in. Only the stores the export holds need a\n"
      "credential: the In-App Purchase key (--key-file, --issuer-id, --key-id, as setup apple imports it),\n"
      "and a service-account key (--service-account), else QUILLBANK_GOOGLE_ACCESS_TOKEN, else a browser\n"
      "sign-in (--oauth-client).\n"
      "\n"
      "Up to --parallel requests are in flight, at most --rate a second to the App Store's production host\n"
      "and Google Play (the sandbox gets a tenth); rate limits pause every request, and network failures and\n"
      "server errors are tried three times. Each answer is recorded at once in OUTPUT.partial, a private\n"
      "file beside --output; after an interruption, --resume fetches only what is missing. Once every\n"
      "purchase has its answer, the purchase CSV is written as new private files (split into -0001, -0002,\n"
      "... when it exceeds 20,000 rows or 64 MiB, each user's rows kept together), purchases the stores do\n"
      "not know go to <stem>-unresolved.csv, and a report is printed. --dry-run reads the export and shows\n"
      "the counts and the time the fetch would take, without contacting a store.";
  cmd->example =
      "quillbank migrate evidence transactions.csv.gz --output purchases.csv --key-file SubscriptionKey_2X9R4HXF34.p8 "
      "--issuer-id 57246542-96fe-1a63-e053-0824d011072a --service-account play-key.json\n"
      "quillbank migrate evidence transactions.csv.gz --dry-run\n"
      "quillbank migrate evidence transactions.csv.gz --output purchases.csv --resume --key-file "
      "SubscriptionKey_2X9R4HXF34.p8 --issuer-id 57246542-96fe-1a63-e053-0824d011072a";
  cmd->environment = {
      {"QUILLBANK_GOOGLE_ACCESS_TOKEN",
       "Google OAuth access token with the androidpublisher scope, used without --service-account instead of a "
       "browser sign-in."},
      {evidence::kAppleProductionVariable, "App Store Server API origin for production (a local stand-in)."},
      {evidence::kAppleSandboxVariable, "App Store Server API origin for the sandbox (a local stand-in)."},
      {evidence::kGooglePlayVariable, "Play Developer API origin (a local stand-in)."},
  };
  // The flags write into the shared record, so one that is not given keeps the initial value from
  // MigrateEvidenceOptions.
  cmd->addString(flags->output, "output", "New private purchase CSV to write (required)");
  cmd->addBool(flags->resume, "resume", "Continue the fetch recorded in OUTPUT.partial");
  cmd->addBool(flags->dryRun, "dry-run", "Read the export and show the counts; contact no store");
  cmd->addString(flags->environment, "environment", "App Store environment: auto, production or sandbox");
  cmd->addInt(flags->parallel, "parallel", "Requests in flight at once (1 to 32)");
  cmd->addInt(flags->rate, "rate", "Requests a second at most (the App Store sandbox gets a tenth)");
  cmd->addString(flags->bundleID, "bundle-id", "Apple bundle ID, without a QuillBank sign-in");
  cmd->addString(flags->packageName, "package-name", "Google package name, without a QuillBank sign-in");
  cmd->addString(flags->keyFile, "key-file", "The app's In-App Purchase .p8 file");
  cmd->addString(flags->issuerID, "issuer-id", "Issuer ID, required with --key-file");
  cmd->addString(flags->keyID, "key-id", "Key ID (auto-detected from SubscriptionKey_ID.p8)");
  cmd->addString(flags->serviceAccount, "service-account", "Service-account JSON file with Play Console access");
  cmd->addString(flags->oauthClient, "oauth-client", "Google Desktop app OAuth client JSON for browser sign-in");
  return cmd;
}

std::unique_ptr<Command> migrateEvidenceCommand(Runner& r) {
  // Scope and secret sink are taken from the runner when the command runs. The temporary runtime
  // lives until runMigrateEvidence returns, as its transport factory requires.
  return newMigrateEvidenceCommand([&r](const auto& options) {
    runMigrateEvidence(r.ctx, options, r.console, r.scope(), r.secretSink(), defaultEvidenceRuntime());
  });
}

}  // namespace quillbank::cli
