// Purchase evidence against the sandbox: the CLI's import through injected refusals, its resume
// after a restart, and the service's own checks and deduplication.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/sandbox_support.h"
#include "purchases/purchase_fixtures.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

namespace fx = quillbank::purchases::fixtures;

// Event IDs recorded in a checkpoint, in file order (the header line skipped).
std::vector<long long> checkpointEvents(const std::string& path) {
  // The import tests compare this list with {1, 2, 3}, which checks both the IDs and their order.
  // A record without an event_id counts as 0, so it shows up as a mismatch rather than being
  // dropped.
  std::vector<long long> events;
  std::istringstream lines(readFile(path));
  std::string line;
  // The header is read and discarded here, before the loop, because it is not a purchase record.
  std::getline(lines, line);
  while (std::getline(lines, line)) events.push_back(std::stoll(parse(line).value("event_id", "0")));
  return events;
}

// Counts by searching the log text, so refused attempts are included: "POST /v1/receipts 503"
// matches as well as an accepted request. Each search starts one character past the last match,
// which keeps the loop moving forward.
size_t receiptRequests(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("POST /v1/receipts"); at != std::string::npos; at = log.find("POST /v1/receipts", at + 1)) {
    ++count;
  }
  return count;
}

// A plain class rather than a GoogleTest fixture, because each test has to choose the sandbox's
// fault flags at construction. It holds the signed-in CLI, the app and the two file paths, so that
// a second run works on the same purchases and checkpoint.
class SandboxReceipts {
 public:
  // Writes three purchases: a Google subscription, an Apple transaction and a Google one-time
  // product. The row order matters, since the injected faults hit requests by turn and the tests
  // expect event IDs in file order.
  explicit SandboxReceipts(std::vector<std::string> flags) : sandbox(std::move(flags)) {
    cli.signIn();
    app = createProjectAndApp(cli);
    writeFile(csv, std::string(fx::kHeader) + fx::googleRow("user-1", "token-1") +
                       fx::appleRow("user-2", fx::appleJWS("com.example.demo", "1000", "900")) +
                       fx::googleRow("user-3", "token-3", "one_time_product"));
  }

  // Both runs name the same checkpoint, and --resume is the only difference between them. The app
  // secret goes through the environment, not the argument list.
  RunResult submit(bool resume) const {
    std::vector<std::string> args = {"--json", "--yes",   "migrate",      "purchases",
                                     csv,      "--apply", "--checkpoint", checkpoint};
    if (resume) args.push_back("--resume");
    return cli.run(args, {{"QUILLBANK_APP_SECRET", app.secretKey}});
  }

  // The order of these members is required: cli is built from sandbox, and both paths come from
  // cli.file.
  Sandbox sandbox;
  Cli cli{sandbox};
  CreatedApp app;
  std::string csv = cli.file("purchases.csv");
  std::string checkpoint = cli.file("progress.jsonl");
};

TEST(SandboxReceiptsImport, RetriesInjectedUnavailabilityAndResumesWithoutResending) {
  // Every second answer is a 503 with Retry-After 1: each row after the first is retried once.
  SandboxReceipts setup({"--receipt-faults", "0.5", "--receipt-fault-status", "503", "--retry-after", "1"});
  // The five requests counted below are row 1 accepted, row 2 refused then accepted, row 3 refused
  // then accepted. The one-second delay is short enough for the CLI to wait and retry within the
  // same run.
  auto first = setup.submit(false);
  ASSERT_EQ(first.status, 0) << first.all();
  Json report = parse(first.out);
  EXPECT_EQ(report.value("accepted", -1), 3);
  EXPECT_EQ(report["failed"], Json::array());
  EXPECT_EQ(receiptRequests(setup.sandbox.log()), 5u);
  EXPECT_NE(setup.sandbox.log().find("POST /v1/receipts 503"), std::string::npos);
  // The IDs have no gaps, so the two refused attempts used up no event.
  EXPECT_EQ(checkpointEvents(setup.checkpoint), (std::vector<long long>{1, 2, 3}));

  // All three rows are in the checkpoint, so the CLI skips them and the request count stays at 5;
  // a single resend would make it 6.
  auto resumed = setup.submit(true);
  ASSERT_EQ(resumed.status, 0) << resumed.all();
  Json again = parse(resumed.out);
  EXPECT_EQ(again.value("accepted", -1), 0);
  EXPECT_EQ(again.value("already_completed", -1), 3);
  EXPECT_EQ(receiptRequests(setup.sandbox.log()), 5u) << "nothing is sent twice";
}

TEST(SandboxReceiptsImport, StopsOnALongRetryDelayAndResumesAfterARestart) {
  // Again the second answer is the first refusal, but a delay of 61 seconds makes the CLI stop
  // instead of waiting. Row 1 is accepted, row 2 is reported as failed, and rows 2 and 3 make up
  // the remaining 2.
  SandboxReceipts setup({"--receipt-faults", "0.5", "--receipt-fault-status", "429", "--retry-after", "61"});
  auto stopped = setup.submit(false);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("some purchases were not accepted"), std::string::npos) << stopped.all();
  Json report = parse(stopped.out);
  EXPECT_EQ(report.value("accepted", -1), 1);
  EXPECT_EQ(report.value("remaining", -1), 2);
  ASSERT_EQ(report["failed"].size(), 1u);
  EXPECT_EQ(report["failed"][0].value("http_status", 0), 429);
  EXPECT_EQ(report["failed"][0].value("message", ""), "service requested a longer retry delay; resume later");

  setup.sandbox.restart({});  // same port and database, no faults
  auto resumed = setup.submit(true);
  ASSERT_EQ(resumed.status, 0) << resumed.all();
  Json done = parse(resumed.out);
  // Row 1 comes from the checkpoint and rows 2 and 3 are sent now, so 1 and 2 add up to the file's
  // three purchases.
  EXPECT_EQ(done.value("accepted", -1), 2);
  EXPECT_EQ(done.value("already_completed", -1), 1);
  // Event numbering continues across the restart: the row accepted before it keeps ID 1 and the
  // later rows get 2 and 3.
  EXPECT_EQ(checkpointEvents(setup.checkpoint), (std::vector<long long>{1, 2, 3}));
}

TEST(SandboxReceiptsService, ChecksEvidenceAndDeduplicatesByIdentity) {
  Sandbox sandbox;
  Cli cli(sandbox);
  cli.signIn();
  CreatedApp app = createProjectAndApp(cli);
  // A second app with its own secret, used at the end to show that purchase identity is kept per
  // app.
  CreatedApp other = createProjectAndApp(cli, "com.example.other", "");
  Api api(sandbox.origin());

  auto submit = [&](const std::string& secret, const Json& body) {
    return api.send("POST", "/v1/receipts", body.dump(),
                    {{"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}});
  };
  auto google = [](const std::string& user, const std::string& token) {
    return Json{
        {"platform", "google"}, {"app_user_id", user}, {"store_payload", token}, {"product_type", "subscription"}};
  };
  auto apple = [](const std::string& user, const std::string& payload) {
    return Json{{"platform", "apple"}, {"app_user_id", user}, {"store_payload", payload}};
  };

  // The evidence in these three calls is well formed, so the 401 comes from the credentials alone:
  // none at all, the app's publishable key, and an unknown secret.
  EXPECT_EQ(api.send("POST", "/v1/receipts", google("u", "t").dump(), {}).status, 401);
  EXPECT_EQ(submit(app.publishableKey, google("u", "t")).status, 401);
  EXPECT_EQ(submit("qbk_sk_not-a-secret", google("u", "t")).status, 401);

  Json wrongType = google("u", "t");
  wrongType["product_type"] = "consumable";
  Json wrongPlatform = google("u", "t");
  wrongPlatform["platform"] = "Google";
  struct Case {
    std::string name;
    Json body;
    std::string message;
  };
  // Each message is a fragment to look for in the error, not the full text. The last two cases
  // expect the same fragment, so a bad user and an empty payload are told apart only by their case
  // names.
  std::vector<Case> refused = {
      {"legacy receipt", apple("u", "MIIT.blob"), "legacy receipt blobs are not supported"},
      {"payload without transaction", apple("u", fx::jws(R"({"bundleId":"b"})")), "structure is invalid"},
      {"google type", wrongType, "product_type"},
      {"platform case", wrongPlatform, "platform must be apple or google"},
      {"spaced user", google(" u", "t"), "App User ID"},
      {"empty payload", google("u", ""), "App User ID"},
  };
  for (const auto& c : refused) {
    auto answer = submit(app.secretKey, c.body);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_NE(answer.body.value("error", "").find(c.message), std::string::npos) << c.name << ": " << answer.raw;
  }

  auto first = submit(app.secretKey, google("user-1", "token-1"));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body.value("deduplicated", true), false);
  std::string event = first.body.value("event_id", "");
  auto repeat = submit(app.secretKey, google("user-1", "token-1"));
  EXPECT_EQ(repeat.body.value("event_id", ""), event);
  EXPECT_EQ(repeat.body.value("deduplicated", false), true);
  EXPECT_EQ(submit(app.secretKey, google("user-2", "token-1")).status, 409) << "one purchase, one App User ID";

  // An Apple subscription lineage is one purchase: a renewal finds the first transaction's event.
  auto original = submit(app.secretKey, apple("user-1", fx::appleJWS("com.example.demo", "1000", "900")));
  ASSERT_EQ(original.status, 200) << original.raw;
  // Event IDs arrive as strings and are converted before comparing, because as text "10" would
  // sort before "9".
  EXPECT_GT(std::stoll(original.body.value("event_id", "0")), std::stoll(event));
  // The transaction changes from 1000 to 1001 while the original transaction stays 900, and it is
  // the 900 that identifies the purchase.
  auto renewal = submit(app.secretKey, apple("user-1", fx::appleJWS("com.example.demo", "1001", "900")));
  EXPECT_EQ(renewal.body.value("event_id", ""), original.body.value("event_id", ""));
  EXPECT_EQ(renewal.body.value("deduplicated", false), true);
  // Ownership follows the lineage too: transaction 1002 is new, but 900 already belongs to user-1,
  // so user-9 is refused.
  EXPECT_EQ(submit(app.secretKey, apple("user-9", fx::appleJWS("com.example.demo", "1002", "900"))).status, 409);

  // The secret selects the app: the same token in another app is a purchase of its own.
  auto elsewhere = submit(other.secretKey, google("user-2", "token-1"));
  ASSERT_EQ(elsewhere.status, 200) << elsewhere.raw;
  EXPECT_EQ(elsewhere.body.value("deduplicated", true), false);
  // The ID is also higher than the one issued in the first app, so a new event in another app does
  // not start again from 1.
  EXPECT_GT(std::stoll(elsewhere.body.value("event_id", "0")), std::stoll(original.body.value("event_id", "0")));
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
