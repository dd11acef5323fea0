// `migrate evidence`: its options as parsed, and runs in this process against the App Store and Play
// fakes on a clock that the program's own waits move, so that retries and pauses take no real time.
#include "cli/commands/migrate_evidence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/in_process.h"
#include "evidence/pooled_transport.h"
#include "evidence/store_settings.h"
#include "fakes/app_store_fake.h"
#include "fakes/error_of.h"
#include "fakes/manual_clock.h"
#include "fakes/play_orders_fake.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::cli {
namespace {

namespace fs = std::filesystem;
namespace keys = testing::keys;
using std::chrono::milliseconds;
using std::chrono::system_clock;
using testing::AppStoreFake;
using testing::errorOf;
using testing::PlayOrdersFake;
using testing::QuillBankFake;
using testing::TempDir;

constexpr const char* kBundle = QuillBankFake::kBundleID;
constexpr const char* kPackage = QuillBankFake::kPackageName;
constexpr const char* kIssuer = "57246542-96fe-1a63-e053-0824d011072a";
// Rows appended to this header leave unused columns empty: `apple,u1,2000000000000010,,production`
// has no product_type. The header is row 1 in messages and reports, so the first purchase is row
// 2.
constexpr const char* kPlainHeader = "platform,app_user_id,transaction_id,product_type,environment\n";

// The first argument is the export and the optional second one the app ID. An expected value of
// `{}` stands for untouched defaults and is compared only when no error is expected.
TEST(MigrateEvidenceCommand, ParsesItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    MigrateEvidenceOptions expected;
  };
  const Case cases[] = {
      {{"e.csv"}, "", {.exportPath = "e.csv"}},
      {{"e.csv.gz",
        "app-1",
        "--output",
        "p.csv",
        "--resume",
        "--dry-run",
        "--environment",
        "sandbox",
        "--parallel",
        "32",
        "--rate",
        "400",
        "--bundle-id",
        "com.b",
        "--package-name",
        "com.p",
        "--key-file",
        "k.p8",
        "--issuer-id",
        "iss",
        "--key-id",
        "KEYID12345",
        "--service-account",
        "sa.json",
        "--oauth-client",
        "client.json"},
       "",
       {.exportPath = "e.csv.gz",
        .appID = "app-1",
        .output = "p.csv",
        .resume = true,
        .dryRun = true,
        .environment = "sandbox",
        .parallel = 32,
        .rate = 400,
        .bundleID = "com.b",
        .packageName = "com.p",
        .keyFile = "k.p8",
        .issuerID = "iss",
        .keyID = "KEYID12345",
        .serviceAccount = "sa.json",
        .oauthClient = "client.json"}},
      {{}, "accepts between 1 and 2 arg(s), received 0", {}},
      {{"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", {}},
      {{"e.csv", "--rate", "fast"}, "invalid argument \"fast\" for \"--rate\" flag: not a whole number", {}},
      {{"e.csv", "--token", "x"}, "unknown flag: --token", {}},
  };
  for (const auto& c : cases) {
    MigrateEvidenceOptions got;
    std::ostringstream help;
    // The temporary command lives until the end of the full expression, so execute() is finished
    // before it is destroyed, and `got` outlives both.
    EXPECT_EQ(errorOf([&] { newMigrateEvidenceCommand([&](const auto& o) { got = o; })->execute(c.args, help); }),
              c.error)
        << c.args.size();
    if (c.error.empty()) {
      EXPECT_EQ(got, c.expected) << c.args.size();
    }
  }
}

// Each case names an export that does not exist. Only the last one, whose options are all valid,
// may report that file; the others must fail on their option first, which shows that the checks
// come before the export is opened. Cases about other options set `.output`, so that its own
// message cannot take the place of theirs.
TEST(MigrateEvidenceCommand, RefusesOptionsOutOfRangeBeforeReadingTheExport) {
  TempDir config;
  const std::pair<MigrateEvidenceOptions, std::string> cases[] = {
      {{.exportPath = "/missing.csv", .output = "o.csv", .environment = "staging"},
       "--environment must be auto, production or sandbox"},
      {{.exportPath = "/missing.csv", .output = "o.csv", .parallel = 33}, "--parallel must be between 1 and 32"},
      {{.exportPath = "/missing.csv", .output = "o.csv", .rate = 0},
       "--rate must be a positive number of requests per second"},
      {{.exportPath = "/missing.csv"}, "--output is required; choose a new file for the purchase CSV"},
      {{.exportPath = "/missing.csv", .output = "o.csv"},
       "could not open the transaction export; check its path and permissions"},
  };
  for (const auto& [given, message] : cases) {
    // Before C++20 a lambda may not capture a structured binding, and some compilers kept that
    // limit for longer, so the options get an ordinary reference. `message` is used outside the
    // lambda and needs none.
    const MigrateEvidenceOptions& options = given;
    InProcess in(config.path());
    EXPECT_EQ(errorOf([&] {
                runMigrateEvidence(in.context, options, in.runner->console, in.runner->scope(), in.runner->secretSink(),
                                   defaultEvidenceRuntime());
              }),
              message);
  }
}

// The function static makes the key once and gives the same text to both App Store fakes and to
// the key file. The program signs with the file and the fakes check against their copy, so the two
// must not differ.
const std::string& appleKey() {
  static const std::string kKey = keys::p256();
  return kKey;
}
const std::string& playKey() {
  static const std::string kKey = keys::rsa();
  return kKey;
}

// What one run showed.
struct Shown {
  // `error` is empty after a successful run.
  std::string error, out, err;
  // Parsing throws on empty output, and a failed run prints none, so tests assert on `error`
  // before they call this.
  nlohmann::json report() const { return nlohmann::json::parse(out); }
};

// This class is a fetch's world: both App Store hosts, Play with its token endpoint, the key files
// and a directory for the export and the outputs.
class EvidenceRun {
 public:
  // The clock callbacks and the runtime's lambdas hold `this`, so an EvidenceRun must stay where
  // it was built. The constructor points the three address variables at the fakes, which is how
  // the program under test finds them.
  EvidenceRun()
      : production({.keyPEM = appleKey(), .bundleID = kBundle}),
        sandbox({.keyPEM = appleKey(), .bundleID = kBundle}, "Sandbox"),
        play(kPackage, {.keyPEM = playKey()}),
        productionURL_(evidence::kAppleProductionVariable, production.origin()),
        sandboxURL_(evidence::kAppleSandboxVariable, sandbox.origin()),
        playURL_(evidence::kGooglePlayVariable, play.origin()) {
    // The fakes read the same clock as the program. If they used real time, the times in signed
    // tokens and the instants named in throttled answers would drift away from what the program
    // sees.
    for (AppStoreFake* host : {&production, &sandbox}) host->setClock([this] { return clock.read(); });
    play.setClock([this] { return clock.read(); });
    testing::writeFile(keyFile(), appleKey());
    testing::writeFile(dir.file("play.json"), play.keyFile(playKey()));
  }

  // options() sets no keyID, and this file name is the only place among the inputs that carries
  // one, so renaming the file changes what the fetch can learn.
  std::string keyFile() { return dir.file("SubscriptionKey_2X9R4HXF34.p8"); }
  std::string output() { return dir.file("purchases.csv"); }

  void writeExport(const std::string& text) { testing::writeFile(dir.file("export.csv"), text); }

  // Every flag a fetch of both stores needs, without a QuillBank sign-in.
  MigrateEvidenceOptions options() {
    // The environment, parallel and rate stay at their defaults, and other tests count on these:
    // eight requests in flight and 40 requests a second.
    return {.exportPath = dir.file("export.csv"),
            .output = output(),
            .bundleID = kBundle,
            .packageName = kPackage,
            .keyFile = keyFile(),
            .issuerID = kIssuer,
            .serviceAccount = dir.file("play.json")};
  }

  // Replaces the clock, the wait and the limits but keeps the pooled transport, so requests still
  // travel to the fakes' own addresses. `limits` is copied here, so a test must change it before
  // run(). The result refers to this object and must not outlive it.
  EvidenceRuntime runtime() {
    EvidenceRuntime runtime;
    runtime.transport = [] { return evidence::pooledTransport(); };
    runtime.now = [this] { return clock.read(); };
    runtime.wait = [this](const platform::Context&, milliseconds duration) { return clock.wait(duration); };
    runtime.limits = limits;
    return runtime;
  }

  // Each call gets a new process object, so `out` and `err` hold that run alone. The directories,
  // the clock and the fakes carry over, which lets a second call meet the files left by the first,
  // as the resume test needs.
  Shown run(const MigrateEvidenceOptions& options, bool json = false) {
    InProcess in(config.path());
    in.runner->json = json;
    Shown shown;
    shown.error = errorOf([&] {
      runMigrateEvidence(in.context, options, in.runner->console, in.runner->scope(), in.runner->secretSink(),
                         runtime());
    });
    shown.out = in.out.str();
    shown.err = in.err.str();
    return shown;
  }

  std::string read(const std::string& path) { return testing::readFile(path); }

  TempDir config, dir;
  testing::ManualClock clock;
  AppStoreFake production, sandbox;
  PlayOrdersFake play;
  evidence::FetchLimits limits;

 private:
  // These come last because members are initialised in the order of their declaration, and each
  // needs the origin of a fake that is already built. On destruction they go first, so the
  // variables are restored while the fakes still exist.
  ScopedEnvironment productionURL_, sandboxURL_, playURL_;
};

constexpr const char* kPurchaseHeader = "platform,app_user_id,store_payload,product_type\n";

// Each purchase appears twice in the export, as a first transaction and a renewal, but the stores
// know only the renewal. Asking for the older ID would give "not found", so one fetch per lineage
// with no misses shows that the newest row was chosen.
TEST(MigrateEvidenceCommand, FetchesBothStoresIntoOnePurchaseFile) {
  EvidenceRun e;
  e.production.addTransaction("2000000000000002", {.originalTransactionID = "2000000000000001"});
  e.play.addOrder("GPA.1111-2222-3333-44444..1", {.purchaseToken = "token-g1", .productID = "pro.monthly"});
  // RevenueCat's layout: semicolons, a renewal of each purchase, and a row of another store.
  e.writeExport(
      "rc_original_app_user_id;store;store_transaction_id;original_store_transaction_id;product_identifier;"
      "is_sandbox;is_auto_renewable;start_time\n"
      "user-a;app_store;2000000000000001;2000000000000001;pro.monthly;false;true;2026-01-01 10:00:00\n"
      "user-a;app_store;2000000000000002;2000000000000001;pro.monthly;false;true;2026-02-01 10:00:00\n"
      "user-g;play_store;GPA.1111-2222-3333-44444;GPA.1111-2222-3333-44444;pro.monthly;false;true;2026-01-05 "
      "10:00:00\n"
      "user-g;play_store;GPA.1111-2222-3333-44444..1;GPA.1111-2222-3333-44444;pro.monthly;false;true;2026-02-05 "
      "10:00:00\n"
      "user-s;stripe;sub_1;sub_1;pro.monthly;false;true;2026-01-01 10:00:00\n");
  Shown shown = e.run(e.options());
  ASSERT_EQ(shown.error, "") << shown.err;
  // The Apple row carries the signed transaction and a blank product type. The Google row carries
  // the purchase token instead of the order ID, and its type follows from is_auto_renewable being
  // true.
  EXPECT_EQ(e.read(e.output()), std::string(kPurchaseHeader) + "apple,user-a," +
                                    e.production.signedTransaction("2000000000000002") + ",\n" +
                                    "google,user-g,token-g1,subscription\n");
  // The stripe row counts as skipped, not as a row error. `unresolved` is null because each
  // lineage was fetched and no such file was needed.
  nlohmann::json expected = {
      {"apple", {{"fetched", 1}, {"lineages", 1}, {"not_found", 0}, {"refused", 0}}},
      {"conflicts", 0},
      {"google", {{"fetched", 1}, {"lineages", 1}, {"not_found", 0}, {"refused", 0}}},
      {"next",
       "quillbank migrate purchases " + e.output() + " --apply --checkpoint " + e.output() + ".checkpoint.jsonl"},
      {"outputs", {{{"file", e.output()}, {"rows", 2}}}},
      {"row_errors", 0},
      {"skipped_rows", {{"stripe", 1}}},
      {"status", "finished"},
      {"unresolved", nullptr},
  };
  EXPECT_EQ(shown.report(), expected);
  // The comparison above ignores the order of keys, so order is checked here: the first quoted
  // text in the output must be "apple", the lowest key.
  EXPECT_EQ(shown.out.find("\"apple\""), shown.out.find('"')) << "keys in byte order: " << shown.out;
  EXPECT_FALSE(fs::exists(e.output() + ".partial"));
  EXPECT_FALSE(fs::exists(e.output() + ".partial.lock"));
  // The mask keeps only the permission bits, and the result must be read and write for the owner
  // with nothing for others.
  EXPECT_EQ(fs::status(e.output()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(e.sandbox.acceptedTokens().size(), 0u) << "is_sandbox false asks production only";

  // A second run refuses the taken name before asking any store.
  size_t asked = e.production.acceptedTokens().size();
  // The output path is the same as before. The count of accepted tokens stands for the count of
  // requests, and it must not move.
  EXPECT_EQ(e.run(e.options()).error,
            e.output() + " already exists; the purchase CSV is written as a new file: choose another --output");
  EXPECT_EQ(e.production.acceptedTokens().size(), asked);
  EXPECT_FALSE(fs::exists(e.output() + ".partial"));
}

// The rows mix purchases that succeed with outcomes that no retry would change. Those are written
// to a second file and the run still ends without an error, so `error` stays empty.
TEST(MigrateEvidenceCommand, PermanentOutcomesGoToTheUnresolvedFile) {
  EvidenceRun e;
  e.production.addTransaction("2000000000000010");
  e.production.addTransaction("2000000000000011", {.bundleID = "com.other.app"});
  e.play.addOrder("GPA.0000-0000-0000-00001", {.purchaseToken = "token-1", .productID = "pro"});
  e.play.addOrder("GPA.0000-0000-0000-00003", {.purchaseToken = "token-3", .productID = "pro"});
  e.play.acceptToken("ya29.given-token");
  ScopedEnvironment token("QUILLBANK_GOOGLE_ACCESS_TOKEN", "ya29.given-token");
  e.writeExport(std::string(kPlainHeader) +
                "apple,u1,2000000000000010,,production\n"
                "apple,u2,2000000000000099,,production\n"
                "apple,u3,2000000000000011,,production\n"
                "google,u4,GPA.0000-0000-0000-00001,subscription,\n"
                "google,u5,GPA.0000-0000-0000-00002,subscription,\n"
                "google,u6,GPA.0000-0000-0000-00003,one_time_product,\n");
  MigrateEvidenceOptions options = e.options();
  // With no service account file, the token from the environment is the only Google credential
  // left.
  options.serviceAccount.clear();
  Shown shown = e.run(options);
  ASSERT_EQ(shown.error, "") << shown.err;
  std::string unresolved = e.dir.file("purchases-unresolved.csv");
  // export_row counts the header as row 1, so the second purchase is row 3, the third row 4 and
  // the fifth row 6.
  EXPECT_EQ(e.read(unresolved),
            "export_row,store,id,reason\n"
            "3,apple,2000000000000099,not found\n"
            "4,apple,2000000000000011,the App Store returned a transaction of another app\n"
            "6,google,GPA.0000-0000-0000-00002,not found\n");
  auto report = shown.report();
  // The outcomes add up to the lineages: 1 fetched, 1 not found and 1 refused make 3 for Apple,
  // and 2 fetched with 1 not found make 3 for Google.
  EXPECT_EQ(report["apple"], nlohmann::json({{"fetched", 1}, {"lineages", 3}, {"not_found", 1}, {"refused", 1}}));
  EXPECT_EQ(report["google"], nlohmann::json({{"fetched", 2}, {"lineages", 3}, {"not_found", 1}, {"refused", 0}}));
  EXPECT_EQ(report["unresolved"], unresolved);
  // The batch refused as a whole is halved until the unknown ID stands alone.
  auto batches = e.play.batches();
  // Three is the least that halving can give, the full batch and its two parts. The exact number
  // is left open, because three orders do not split evenly.
  ASSERT_GE(batches.size(), 3u);
  EXPECT_EQ(batches.front(), (std::vector<std::string>{"GPA.0000-0000-0000-00001", "GPA.0000-0000-0000-00002",
                                                       "GPA.0000-0000-0000-00003"}));
  EXPECT_EQ(e.play.issuedTokens().size(), 0u) << "the given token needs no grant";
}

// The export has no environment column and the option stays at its default, so both IDs go to
// production first. Neither is known there, and the sandbox knows only the one ending in 20, so
// one row is written and the other ID is counted as not found once, although two hosts were asked.
TEST(MigrateEvidenceCommand, AsksTheSandboxOnceForAnIDProductionDoesNotKnow) {
  EvidenceRun e;
  e.sandbox.addTransaction("2000000000000020");
  e.writeExport("platform,app_user_id,transaction_id\napple,u1,2000000000000020\napple,u2,2000000000000021\n");
  Shown shown = e.run(e.options());
  ASSERT_EQ(shown.error, "") << shown.err;
  EXPECT_EQ(e.read(e.output()),
            std::string(kPurchaseHeader) + "apple,u1," + e.sandbox.signedTransaction("2000000000000020") + ",\n");
  EXPECT_EQ(e.production.acceptedTokens().size(), 2u);
  EXPECT_EQ(e.sandbox.acceptedTokens().size(), 2u) << "each unknown ID goes to the sandbox once";
  EXPECT_EQ(shown.report()["apple"]["not_found"], 1);

  // With --environment production the sandbox is not asked.
  EvidenceRun p;
  // The second EvidenceRun has pointed the address variables at its own fakes, which hold for the
  // whole process, so `e` must not run again from here on.
  p.sandbox.addTransaction("2000000000000020");
  p.writeExport("platform,app_user_id,transaction_id\napple,u1,2000000000000020\n");
  MigrateEvidenceOptions options = p.options();
  options.environment = "production";
  ASSERT_EQ(p.run(options).error, "");
  EXPECT_EQ(p.sandbox.acceptedTokens().size(), 0u);
  // The ID exists in the sandbox alone, so with that host ruled out it ends up in the unresolved
  // file.
  EXPECT_TRUE(fs::exists(p.dir.file("purchases-unresolved.csv")));
}

TEST(MigrateEvidenceCommand, WaitsForRetryAfterAndRetriesServerErrors) {
  EvidenceRun e;
  e.production.addTransaction("2000000000000030");
  e.production.addTransaction("2000000000000031");
  // The throttled answer names an instant in milliseconds since the epoch, not a duration. It is
  // taken from the manual clock, so it lies exactly seven seconds ahead in the time the program
  // sees.
  auto resumeAt = std::chrono::duration_cast<milliseconds>(e.clock.read().time_since_epoch()) + milliseconds(7000);
  e.production.answerNext(AppStoreFake::throttled(resumeAt.count()));
  e.production.answerNext(AppStoreFake::serverError(503));
  e.writeExport(std::string(kPlainHeader) + "apple,u1,2000000000000030,,production\n" +
                "apple,u2,2000000000000031,,production\n");
  MigrateEvidenceOptions options = e.options();
  // With one request at a time, the scripted answers are met in order: the first request is
  // throttled and waits 7 s, the next gets the 503 and waits 1 s, and the rest succeed.
  options.parallel = 1;
  Shown shown = e.run(options);
  ASSERT_EQ(shown.error, "") << shown.err;
  EXPECT_EQ(shown.report()["apple"]["fetched"], 2);
  // The sum is compared with `>=` because the list may also hold other waits, such as those that
  // keep the request rate.
  milliseconds waited{0};
  for (auto wait : e.clock.waits) waited += wait;
  EXPECT_GE(waited, milliseconds(7000 + 1000)) << "the pause, then the first retry's second";
  EXPECT_NE(shown.err.find("The App Store asked to slow down; every request waits 7 s."), std::string::npos)
      << shown.err;
  EXPECT_NE(shown.err.find("Waiting 1 s before asking the App Store again (HTTP 503)."), std::string::npos)
      << shown.err;
}

// Sixty separate lineages spread over nine users keep several requests in flight when the
// throttled answers arrive. Each scripted answer uses up one request without giving a transaction,
// so a total of 60 fetched shows that those requests were sent again and none was lost.
TEST(MigrateEvidenceCommand, APauseHoldsEveryRequestInFlight) {
  EvidenceRun e;
  std::string rows;
  for (int i = 0; i < 60; ++i) {
    std::string id = std::to_string(2000000000000300 + i);
    e.production.addTransaction(id);
    rows += "apple,u" + std::to_string(i % 9) + "," + id + ",,production\n";
  }
  auto resumeAt = std::chrono::duration_cast<milliseconds>(e.clock.read().time_since_epoch()) + milliseconds(3000);
  e.production.answerNext(AppStoreFake::throttled(resumeAt.count()));
  e.production.answerNext(AppStoreFake::throttled(resumeAt.count()));
  e.production.answerNext(AppStoreFake::serverError(502));
  e.writeExport(std::string(kPlainHeader) + rows);
  Shown shown = e.run(e.options());  // eight in flight
  ASSERT_EQ(shown.error, "") << shown.err;
  EXPECT_EQ(shown.report()["apple"]["fetched"], 60);
  EXPECT_EQ(shown.report()["outputs"][0]["rows"], 60);
  // This looks at the clock once the run is over. The program's waits move it, so reaching the
  // named instant shows that the pause was waited out.
  EXPECT_GE(e.clock.read().time_since_epoch(), resumeAt) << "nothing went before the instant Apple named";
}

TEST(MigrateEvidenceCommand, StopsKeepingTheJournal) {
  // `script` prepares the fake's answers and `change` alters the options; a case leaves empty the
  // one it does not need.
  struct Case {
    std::string name;
    std::function<void(EvidenceRun&)> script;
    std::function<void(MigrateEvidenceOptions&)> change;
    std::string error;
  };
  // These failures end the run with an error but may be cured later, so the partial file has to
  // stay for --resume. The lock must still go, or it would remain after the run that held it. No
  // final file may appear, and nothing is printed to the output.
  const Case cases[] = {
      {"a token Apple refuses", [](EvidenceRun&) {},
       [](MigrateEvidenceOptions& o) { o.issuerID = "11111111-2222-3333-4444-555555555555"; },
       "the App Store Server API did not accept the token (HTTP 401): check the In-App Purchase key file, the key "
       "ID, the issuer ID and the bundle ID"},
      {"a pause over ten minutes",
       [](EvidenceRun& e) {
         // Eleven minutes from the manual clock's present is just past the ten-minute limit, so
         // the run has to stop instead of waiting.
         auto now = std::chrono::duration_cast<milliseconds>(e.clock.read().time_since_epoch());
         e.production.answerNext(AppStoreFake::throttled((now + std::chrono::minutes(11)).count()));
       },
       [](MigrateEvidenceOptions&) {},
       "the App Store asked to pause for longer than 10 minutes; the evidence fetched so far is kept: run again "
       "later with --resume"},
      {"three server errors",
       [](EvidenceRun& e) {
         // Three failures use up the attempts for a lineage, while a single 503 is retried in the
         // test above. The export holds one purchase, hence "1 of 1" in the message.
         for (int i = 0; i < 3; ++i) e.production.answerNext(AppStoreFake::serverError(500));
       },
       [](MigrateEvidenceOptions&) {},
       "1 of 1 purchase lineages could not be fetched (network failures or store errors); the rest is kept: run "
       "again with --resume to fetch them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new EvidenceRun for each case keeps journals and unused scripted answers from reaching the
    // next one.
    EvidenceRun e;
    e.production.addTransaction("2000000000000040");
    e.writeExport(std::string(kPlainHeader) + "apple,u1,2000000000000040,,production\n");
    c.script(e);
    MigrateEvidenceOptions options = e.options();
    c.change(options);
    Shown shown = e.run(options);
    EXPECT_EQ(shown.error, c.error);
    EXPECT_EQ(shown.out, "");
    EXPECT_TRUE(fs::exists(e.output() + ".partial"));
    EXPECT_FALSE(fs::exists(e.output() + ".partial.lock"));
    EXPECT_FALSE(fs::exists(e.output()));
  }
}

TEST(MigrateEvidenceCommand, ResumesFetchingOnlyWhatIsMissing) {
  EvidenceRun e;
  for (const char* id : {"2000000000000050", "2000000000000051", "2000000000000052"}) e.production.addTransaction(id);
  e.writeExport(std::string(kPlainHeader) + "apple,u1,2000000000000050,,production\n" +
                "apple,u2,2000000000000051,,production\n" + "apple,u3,2000000000000052,,production\n");
  MigrateEvidenceOptions options = e.options();
  options.parallel = 1;
  // One at a time, the first lineage meets the three server errors and is left for the resume.
  for (int i = 0; i < 3; ++i) e.production.answerNext(AppStoreFake::serverError(503));
  ASSERT_NE(e.run(options).error, "");
  size_t asked = e.production.acceptedTokens().size();
  // The first lineage takes three requests, all answered with 503, and the other two take one
  // each, which makes five. A token counts as accepted even when the answer is a server error.
  EXPECT_EQ(asked, 5u);

  // The partial file is still there, and without --resume the run must refuse it instead of
  // overwriting the evidence it holds.
  Shown again = e.run(options);
  EXPECT_NE(again.error.find("purchases.csv.partial already exists"), std::string::npos) << again.error;

  // Another app's journal is refused, naming what differs.
  MigrateEvidenceOptions other = options;
  other.resume = true;
  other.bundleID = "com.example.other";
  // This refusal must leave the journal as it was, because the resume below still relies on the
  // two lineages stored in it.
  Shown refused = e.run(other);
  EXPECT_EQ(refused.error, e.output() +
                               ".partial was started for a different bundle ID; resume with the original export and "
                               "app");
  EXPECT_NE(refused.err.find("The bundle ID differs from the journal's (com.example.demo)."), std::string::npos)
      << refused.err;

  options.resume = true;
  Shown resumed = e.run(options);
  ASSERT_EQ(resumed.error, "") << resumed.err;
  EXPECT_EQ(e.production.acceptedTokens().size(), asked + 1) << "only the missing lineage is fetched";
  // The report covers the whole export: two lineages from the journal and one fetched now.
  EXPECT_EQ(resumed.report()["apple"]["fetched"], 3);
  EXPECT_EQ(resumed.report()["outputs"][0]["rows"], 3);
  EXPECT_FALSE(fs::exists(e.output() + ".partial"));
}

// The loop's 80 purchases fill rows 2 to 81, so the three added rows are 82, 83 and 84. Row 82
// repeats the ID of row 2 and adds a conflict but no lineage, which leaves 80 lineages and 80
// requests. Rows 83 and 84 are the two row errors.
TEST(MigrateEvidenceCommand, DryRunCountsAndEstimatesWithoutAStore) {
  EvidenceRun e;
  std::string rows;
  for (int i = 0; i < 80; ++i)
    rows += "apple,u" + std::to_string(i) + "," + std::to_string(2000000000001000 + i) + ",,\n";
  rows += "apple,u1,2000000000001000,,\n";      // the same purchase for another user: a conflict
  rows += "google,u9,GPA.1-2-3-4,lifetime,\n";  // not a product type: a row error
  rows += "stripe,u9,sub_1,,\n";                // a platform the plain layout does not have: another
  e.writeExport(std::string(kPlainHeader) + rows);
  // Only the export is given: a dry run has to work without an output, app identifiers or keys. A
  // real run would reject the missing --output.
  MigrateEvidenceOptions options{.exportPath = e.dir.file("export.csv"), .dryRun = true};
  // Both rounds use the same directory, and the report must be the same in each. Only the notes on
  // the error stream depend on --json.
  for (bool json : {false, true}) {
    Shown shown = e.run(options, json);
    ASSERT_EQ(shown.error, "") << shown.err;
    auto report = shown.report();
    EXPECT_EQ(report["status"], "dry_run");
    EXPECT_EQ(report["apple"]["lineages"], 80);
    EXPECT_EQ(report["requests"], 80);
    EXPECT_EQ(report["estimated_seconds"], 2) << "80 requests at 40 a second";
    EXPECT_EQ(report["conflicts"], 1);
    EXPECT_EQ(report["row_errors"], 2);
    EXPECT_EQ(report["skipped_rows"], nlohmann::json::object());
    if (json) {
      EXPECT_EQ(shown.err, "") << "no notes under --json";
    } else {
      EXPECT_NE(shown.err.find("Row 83: product_type must be subscription or one_time_product."), std::string::npos)
          << shown.err;
      EXPECT_NE(shown.err.find(
                    "Rows 2 and 82 belong to one purchase but name different App User IDs; the newest row's is used."),
                std::string::npos)
          << shown.err;
    }
  }
  EXPECT_TRUE(e.production.acceptedTokens().empty());
  // A request with a bad token would be listed here and not among the accepted ones, so both lists
  // have to be empty to show that production was not asked.
  EXPECT_TRUE(e.production.refusals().empty());
  EXPECT_FALSE(fs::exists(e.output() + ".partial"));
}

TEST(MigrateEvidenceCommand, SplitsTheOutputKeepingEachUserWhole) {
  EvidenceRun e;
  // This has to be set before run(), which copies the limits into the runtime.
  e.limits.outputs.rows = 2;
  std::string rows;
  // u1's purchases are first and third. Cutting the export after every two rows would give u1, u2
  // and then u1, u3, so keeping users whole forces u1's two rows into one file and leaves u2 and
  // u3 for the other.
  const std::pair<const char*, const char*> purchases[] = {
      {"u1", "2000000000000060"}, {"u2", "2000000000000061"}, {"u1", "2000000000000062"}, {"u3", "2000000000000063"}};
  for (const auto& [user, id] : purchases) {
    e.production.addTransaction(id);
    rows += std::string("apple,") + user + "," + id + ",,production\n";
  }
  e.writeExport(std::string(kPlainHeader) + rows);
  Shown shown = e.run(e.options());
  ASSERT_EQ(shown.error, "") << shown.err;
  auto outputs = shown.report()["outputs"];
  ASSERT_EQ(outputs.size(), 2u) << shown.out;
  EXPECT_EQ(outputs[0]["file"], e.dir.file("purchases-0001.csv"));
  EXPECT_EQ(outputs[1]["file"], e.dir.file("purchases-0002.csv"));
  std::string first = e.read(e.dir.file("purchases-0001.csv"));
  // find and rfind differ only when the text occurs at least twice. With one match they are equal,
  // and with none both are npos, so either case fails.
  EXPECT_NE(first.find("apple,u1,"), first.rfind("apple,u1,")) << "both of u1's rows in one file: " << first;
  // The next command names the first file only, with a checkpoint named after that file.
  EXPECT_EQ(shown.report()["next"], "quillbank migrate purchases " + e.dir.file("purchases-0001.csv") +
                                        " --apply --checkpoint " + e.dir.file("purchases-0001.csv") +
                                        ".checkpoint.jsonl");
  // Once the output is split, nothing may be written under the plain name.
  EXPECT_FALSE(fs::exists(e.output()));
}

// Two worlds meet here: signedIn supplies the process and the QuillBank service, while `e`
// supplies the stores, the files and the clock. For that reason the action is called directly;
// e.run() would use a process that is not signed in.
TEST(MigrateEvidenceCommand, TakesTheBundleIDFromTheQuillBankApp) {
  EvidenceRun e;
  SignedInProcess signedIn;
  signedIn.fake.expectResolveApp();
  e.production.addTransaction("2000000000000070");
  e.writeExport(std::string(kPlainHeader) + "apple,u1,2000000000000070,,production\n");
  MigrateEvidenceOptions options = e.options();
  // With the flag's value removed and an app ID given, the bundle ID has to come from the scripted
  // app lookup. The package name is still passed directly.
  options.bundleID.clear();
  options.appID = QuillBankFake::kAppID;
  std::string error = errorOf([&] {
    runMigrateEvidence(signedIn.in.context, options, signedIn.in.runner->console, signedIn.in.runner->scope(),
                       signedIn.in.runner->secretSink(), e.runtime());
  });
  ASSERT_EQ(error, "") << signedIn.in.err.str();
  signedIn.fake.verify();
  EXPECT_EQ(e.production.acceptedTokens().size(), 1u);
}

}  // namespace
}  // namespace quillbank::cli
