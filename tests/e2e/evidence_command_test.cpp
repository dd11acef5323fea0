// `migrate evidence` through the real binary: what only it shows. A gzip-compressed RevenueCat
// export from end to end with the files' modes, the error line of a refused credential in both
// output modes, and SIGKILL at several moments of a fetch, after which --resume fetches only what the
// journal lacks and writes the same purchase CSV as a run that was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "evidence/store_settings.h"
#include "evidence/test_gzip.h"
#include "fakes/app_store_fake.h"
#include "fakes/play_orders_fake.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBundle = "com.example.quill";
constexpr const char* kIssuer = "57246542-96fe-1a63-e053-0824d011072a";

const std::string& appleKey() {
  static const std::string kKey = keys::p256();
  return kKey;
}
const std::string& playKey() {
  static const std::string kKey = keys::rsa();
  return kKey;
}

// Both stores' stand-ins, the key files, and a directory for the export and the outputs.
struct EvidenceSetup {
  EvidenceSetup()
      : production({.keyPEM = appleKey()}),
        sandbox({.keyPEM = appleKey()}, "Sandbox"),
        play(kBundle, {.keyPEM = playKey()}) {
    writeFile(keyFile(), appleKey());
    writeFile(dir.file("play.json"), play.keyFile(playKey()));
  }

  std::string keyFile() const { return dir.file("SubscriptionKey_2X9R4HXF34.p8"); }

  RunOptions options(const std::string& exportPath, const std::string& output, std::vector<std::string> extra = {}) {
    RunOptions options;
    options.args = {"migrate",
                    "evidence",
                    exportPath,
                    "--output",
                    output,
                    "--bundle-id",
                    kBundle,
                    "--package-name",
                    kBundle,
                    "--key-file",
                    keyFile(),
                    "--issuer-id",
                    kIssuer,
                    "--service-account",
                    dir.file("play.json")};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env = {{"QUILLBANK_CONFIG_DIR", config.path()},
                   {evidence::kAppleProductionVariable, production.origin()},
                   {evidence::kAppleSandboxVariable, sandbox.origin()},
                   {evidence::kGooglePlayVariable, play.origin()}};
    return options;
  }

  TempDir dir, config;
  AppStoreFake production, sandbox;
  PlayOrdersFake play;
};

TEST(EvidenceCommand, FetchesAGzipRevenueCatExport) {
  EvidenceSetup s;
  s.production.addTransaction("2000000000000002", {.originalTransactionID = "2000000000000001"});
  s.sandbox.addTransaction("2000000000000009");
  s.play.addOrder("GPA.1111-2222-3333-44444..0", {.purchaseToken = "token-g1", .productID = "pro.monthly"});
  std::string text =
      "\xEF\xBB\xBF"
      "rc_original_app_user_id;store;store_transaction_id;original_store_transaction_id;product_identifier;"
      "is_sandbox;is_auto_renewable;start_time\n"
      "user-a;app_store;2000000000000002;2000000000000001;pro.monthly;f;t;2026-02-01 10:00:00\n"
      "user-t;app_store;2000000000000009;2000000000000009;pro.monthly;t;t;2026-02-01 10:00:00\n"
      "user-g;play_store;GPA.1111-2222-3333-44444..0;GPA.1111-2222-3333-44444;pro.monthly;f;t;2026-02-05 10:00:00\n"
      "user-p;promotional;rc_promo_1;rc_promo_1;pro.monthly;f;f;2026-02-05 10:00:00\n";
  // Two gzip members in a row read as one stream.
  size_t half = text.size() / 2;
  writeFile(s.dir.file("export.csv.gz"),
            evidence::gzip_test::gzipMember(text.substr(0, half)) + evidence::gzip_test::gzipMember(text.substr(half)));
  std::string output = s.dir.file("purchases.csv");
  auto result = run(s.options(s.dir.file("export.csv.gz"), output, {"--json"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto report = json::parse(result.out);
  EXPECT_EQ(report["status"], "finished");
  EXPECT_EQ(report["apple"]["fetched"], 2);
  EXPECT_EQ(report["google"]["fetched"], 1);
  EXPECT_EQ(report["skipped_rows"], json({{"promotional", 1}}));
  // Rows are ordered by App User ID.
  EXPECT_EQ(readFile(output),
            "platform,app_user_id,store_payload,product_type\n"
            "apple,user-a," +
                s.production.signedTransaction("2000000000000002") + ",\n" + "google,user-g,token-g1,subscription\n" +
                "apple,user-t," + s.sandbox.signedTransaction("2000000000000009") + ",\n");
  EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(output + ".partial"));
  EXPECT_EQ(s.production.acceptedTokens().size(), 1u) << "is_sandbox t goes to the sandbox only";

  // The command it names reads the file.
  auto preflight = run({.args = {"migrate", "purchases", output}, .env = {{"QUILLBANK_CONFIG_DIR", s.config.path()}}});
  EXPECT_EQ(preflight.status, 0) << preflight.err;
  EXPECT_EQ(json::parse(preflight.out)["records"], 3);
}

TEST(EvidenceCommand, ARefusedKeyEndsWithOneErrorLine) {
  const std::string message =
      "the App Store Server API did not accept the token (HTTP 401): check the In-App Purchase key file, the key ID, "
      "the issuer ID and the bundle ID";
  for (bool jsonMode : {false, true}) {
    EvidenceSetup s;
    s.production.addTransaction("2000000000000010");
    writeFile(s.dir.file("export.csv"), "platform,app_user_id,transaction_id\napple,u1,2000000000000010\n");
    auto options = s.options(s.dir.file("export.csv"), s.dir.file("p.csv"));
    options.args[12] = "11111111-2222-3333-4444-555555555555";  // another issuer ID
    if (jsonMode) options.args.push_back("--json");
    auto result = run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, jsonMode ? json({{"error", message}}).dump() + "\n" : "Error: " + message + "\n");
    EXPECT_TRUE(fs::exists(s.dir.file("p.csv.partial")));
    EXPECT_FALSE(fs::exists(s.dir.file("p.csv.partial.lock")));
  }
}

// The complete lines after a journal's header: the lineages it records.
size_t recordedLineages(const std::string& journal) {
  if (!fs::exists(journal)) return 0;
  std::string text = readFile(journal);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines == 0 ? 0 : lines - 1;
}

TEST(EvidenceCommand, ResumesAfterSIGKILLWithTheSameOutputs) {
  EvidenceSetup s;
  const int lineages = 40;
  std::string text = "platform,app_user_id,transaction_id,environment\n";
  std::vector<std::string> ids;
  for (int i = 0; i < lineages; ++i) {
    ids.push_back(std::to_string(2000000000000100 + i));
    s.production.addTransaction(ids.back());
    text += "apple,user-" + std::to_string(i % 7) + "," + ids.back() + ",production\n";
  }
  writeFile(s.dir.file("export.csv"), text);

  // The reference: one run that is never interrupted.
  auto reference = run(s.options(s.dir.file("export.csv"), s.dir.file("reference.csv")));
  ASSERT_EQ(reference.status, 0) << reference.err;

  // In each trial the first request is held past the kill, so that the run cannot finish first
  // whatever the machine's speed; the kill lands once a few more answers are journaled, with
  // requests in flight.
  std::string output = s.dir.file("purchases.csv");
  std::string journal = output + ".partial";
  for (int trial = 0; trial < 3; ++trial) {
    s.production.answerNext(FakeResponse{.status = 503, .delay = std::chrono::seconds(5)});
    size_t before = recordedLineages(journal);
    Process process(s.options(s.dir.file("export.csv"), output,
                              trial == 0 ? std::vector<std::string>{"--parallel", "3"}
                                         : std::vector<std::string>{"--parallel", "3", "--resume"}),
                    s.dir.path());
    for (int wait = 0; wait < 4000 && recordedLineages(journal) < before + 4; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process.kill(SIGKILL);
    ASSERT_EQ(process.wait(), -1) << "trial " << trial << ": " << process.err();
    EXPECT_GE(recordedLineages(journal), before + 4) << "trial " << trial;
    EXPECT_FALSE(fs::exists(output)) << "no output before every lineage has its answer";
    fs::remove(journal + ".lock");  // what the user does once no run is left
  }
  size_t recorded = recordedLineages(journal);
  size_t asksBefore = s.production.acceptedTokens().size();
  auto resumed = run(s.options(s.dir.file("export.csv"), output, {"--resume"}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(readFile(output), readFile(s.dir.file("reference.csv")));
  EXPECT_EQ(json::parse(resumed.out)["apple"]["fetched"], lineages);
  EXPECT_EQ(s.production.acceptedTokens().size() - asksBefore, static_cast<size_t>(lineages) - recorded)
      << "nothing recorded is asked again";
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace quillbank::testing
