// The evidence fetch itself, with eight requests in flight against the App Store and Play fakes, on
// a clock that the fetch's own waits move: what several workers do at once (the answers journaled as
// they land, a pause shared, a stop while others are in flight) without the command around it.
#include "evidence/evidence_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "evidence/pooled_transport.h"
#include "evidence/service_account_key.h"
#include "fakes/app_store_fake.h"
#include "fakes/manual_clock.h"
#include "fakes/play_orders_fake.h"
#include "fakes/scripted_server.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"
#include "platform/http.h"

namespace quillbank::evidence {
namespace {

namespace fs = std::filesystem;
namespace keys = testing::keys;
using std::chrono::milliseconds;
using std::chrono::system_clock;
using testing::AppStoreFake;
using testing::PlayOrdersFake;
using testing::TempDir;

constexpr const char* kFetchBundle = "com.example.quill";
constexpr const char* kFetchPackage = "com.example.quill";
constexpr const char* kFetchExportHeader = "platform,app_user_id,transaction_id,product_type,environment\n";
constexpr const char* kFetchOutputHeader = "platform,app_user_id,store_payload,product_type\n";

const std::string& fetchAppleKey() {
  static const std::string kKey = keys::p256();
  return kKey;
}
const std::string& fetchPlayKey() {
  static const std::string kKey = keys::rsa();
  return kKey;
}

// cpp-httplib, not built with ThreadSanitizer, fills a table of request methods on the first request
// a process serves, behind a guard the sanitizer cannot see; eight first requests parsed at once
// would be reported as a race in the fakes. One request served before any fetch fills it.
void serveOneRequest() {
  static const bool kServed = [] {
    testing::ScriptedServer server;
    server.expect("GET", "/", testing::jsonResponse("{}"));
    platform::HttpClient http;  // closed before the server stops
    http.send(platform::Context(), {.url = server.origin() + "/"});
    return true;
  }();
  (void)kServed;
}

// What the fetch showed; the fetch promises its calls one at a time, so no lock guards this.
struct Seen : FetchObserver {
  void retrying(Store store, int status, milliseconds) override { retries.emplace_back(store, status); }
  void paused(Store store, milliseconds wait) override { pauses.emplace_back(store, wait); }
  std::vector<std::pair<Store, int>> retries;
  std::vector<std::pair<Store, milliseconds>> pauses;
};

// This class is a fetch's world: both App Store hosts, Play with its token endpoint, and a directory
// for the export, the journal and the outputs.
class EvidenceFetchTest : public ::testing::Test {
 protected:
  EvidenceFetchTest()
      : production_({.keyPEM = fetchAppleKey(), .bundleID = kFetchBundle}),
        sandbox_({.keyPEM = fetchAppleKey(), .bundleID = kFetchBundle}, "Sandbox"),
        play_(kFetchPackage, {.keyPEM = fetchPlayKey()}) {
    serveOneRequest();
    for (AppStoreFake* host : {&production_, &sandbox_}) host->setClock([this] { return clock_.read(); });
    play_.setClock([this] { return clock_.read(); });
  }

  std::string output() { return dir_.file("purchases.csv"); }
  std::string journal() { return output() + ".partial"; }

  // `apple` App Store lineages known to production and `google` Play orders, one user each; returns
  // the purchase CSV they make.
  std::string writeExport(int apple, int google) {
    // Two-digit user IDs, so that the outputs' order by user is the order they are made in.
    auto user = [](char store, int i) { return std::string(1, store) + (i < 10 ? "0" : "") + std::to_string(i); };
    std::string rows, expected = kFetchOutputHeader;
    for (int i = 0; i < apple; ++i) {
      std::string id = std::to_string(2000000000000100 + i);
      production_.addTransaction(id);
      rows += "apple," + user('a', i) + "," + id + ",,production\n";
      expected += "apple," + user('a', i) + "," + production_.signedTransaction(id) + ",\n";
    }
    for (int i = 0; i < google; ++i) {
      std::string id = "GPA.1000-2000-3000-" + std::to_string(40000 + i);
      play_.addOrder(id, {.purchaseToken = "token-" + std::to_string(i), .productID = "pro.monthly"});
      rows += "google," + user('g', i) + "," + id + ",subscription,\n";
      expected += "google," + user('g', i) + ",token-" + std::to_string(i) + ",subscription\n";
    }
    testing::writeFile(dir_.file("export.csv"), std::string(kFetchExportHeader) + rows);
    return expected;
  }

  ExportPlan plan() { return readExportPlan(context_, dir_.file("export.csv")); }

  FetchSettings settings() {
    FetchSettings settings;
    settings.output = output();
    settings.parallel = 8;
    settings.binding = {.bundleID = kFetchBundle, .packageName = kFetchPackage};
    settings.now = [this] { return clock_.read(); };
    settings.wait = [this](const platform::Context&, milliseconds duration) { return clock_.wait(duration); };
    return settings;
  }

  StoreTransport transport() {
    StoreTransport made = pooledTransport();
    made.now = [this] { return clock_.read(); };
    return made;
  }

  FetchClients clients(const ExportPlan& plan) {
    FetchClients made;
    SecretHook hook = [](const std::string&) {};
    if (plan.holds(Store::apple)) {
      const AppStoreFake::App& app = production_.app();
      made.apple = std::make_unique<AppleClient>(
          AppleCredential{platform::Secret(fetchAppleKey()), app.keyID, app.issuerID, app.bundleID},
          production_.origin(), sandbox_.origin(), transport(), hook);
    }
    if (plan.holds(Store::google)) {
      auto tokens = std::make_shared<ServiceAccountTokens>(readServiceAccountKey(play_.keyFile(fetchPlayKey()), hook),
                                                           transport(), hook);
      made.google = std::make_unique<GoogleClient>(play_.origin(), kFetchPackage, std::move(tokens), transport());
    }
    return made;
  }

  FetchReport fetch(const ExportPlan& plan, const FetchSettings& settings, FetchObserver& observer) {
    FetchClients made = clients(plan);
    return fetchEvidence(context_, plan, settings, made, observer);
  }

  testing::ManualClock clock_;
  platform::Context context_;
  TempDir dir_;
  AppStoreFake production_, sandbox_;
  PlayOrdersFake play_;
};

TEST_F(EvidenceFetchTest, FetchesBothStoresWithEightInFlight) {
  std::string expected = writeExport(40, 40);
  ExportPlan read = plan();
  Seen seen;
  FetchReport report = fetch(read, settings(), seen);
  EXPECT_EQ(report.apple.lineages, 40);
  EXPECT_EQ(report.apple.fetched, 40);
  EXPECT_EQ(report.google.lineages, 40);
  EXPECT_EQ(report.google.fetched, 40);
  EXPECT_EQ(report.apple.notFound + report.apple.refused + report.google.notFound + report.google.refused, 0);
  ASSERT_EQ(report.outputs.purchases, (std::vector<OutputFile>{{output(), 80}}));
  EXPECT_FALSE(report.outputs.unresolved);
  EXPECT_EQ(testing::readFile(output()), expected);
  EXPECT_EQ(production_.acceptedTokens().size(), 40u);
  EXPECT_EQ(sandbox_.acceptedTokens().size(), 0u);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_FALSE(fs::exists(journal() + ".lock"));
}

TEST_F(EvidenceFetchTest, SharesAPauseAndRetriesServerErrorsInFlight) {
  std::string expected = writeExport(40, 0);
  milliseconds resumeAt = clock_.sinceEpoch() + milliseconds(3000);
  for (int i = 0; i < 3; ++i) production_.answerNext(AppStoreFake::throttled(resumeAt.count()));
  // Two, so that no lineage can meet more than the attempts allow.
  for (int i = 0; i < 2; ++i) production_.answerNext(AppStoreFake::serverError(503));
  ExportPlan read = plan();
  Seen seen;
  FetchReport report = fetch(read, settings(), seen);
  EXPECT_EQ(report.apple.fetched, 40);
  EXPECT_EQ(testing::readFile(output()), expected);
  EXPECT_EQ(production_.acceptedTokens().size(), 45u) << "each lineage answered once, after the five refusals";
  EXPECT_GE(clock_.sinceEpoch(), resumeAt) << "nothing went before the instant the App Store named";
  ASSERT_FALSE(seen.pauses.empty());
  for (const auto& [store, wait] : seen.pauses) EXPECT_EQ(store, Store::apple);
  EXPECT_LE(seen.pauses.size(), 3u);
  EXPECT_EQ(seen.retries, (std::vector<std::pair<Store, int>>{{Store::apple, 503}, {Store::apple, 503}}));
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(EvidenceFetchTest, AStopKeepsWhatWasAnsweredForTheResume) {
  std::string expected = writeExport(30, 0);
  production_.answerNext({.status = 401, .body = AppStoreFake::errorBody(4010000, "Unauthorized")});
  ExportPlan read = plan();
  Seen seen;
  EXPECT_THROW(fetch(read, settings(), seen), FetchStopped);
  EXPECT_FALSE(fs::exists(output()));
  ASSERT_TRUE(fs::exists(journal()));
  EXPECT_FALSE(fs::exists(journal() + ".lock"));
  size_t kept = 0;
  {
    JournalBinding binding = settings().binding;
    binding.exportDigest = read.summary.digest;
    auto opened = FetchJournal::open(output(), binding, true);
    kept = opened->records().size();
    for (const FetchRecord& record : opened->records()) EXPECT_EQ(record.store, Store::apple);
  }
  size_t asked = production_.acceptedTokens().size();
  EXPECT_LT(kept, 30u);
  EXPECT_LE(kept + 1, asked) << "the refused request is not journaled";

  FetchSettings resume = settings();
  resume.resume = true;
  FetchReport report = fetch(read, resume, seen);
  EXPECT_EQ(report.apple.fetched, 30);
  EXPECT_EQ(production_.acceptedTokens().size(), asked + (30 - kept)) << "only what the journal lacks is asked";
  EXPECT_EQ(testing::readFile(output()), expected);
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
}  // namespace quillbank::evidence
