// `migrate history`: its options as parsed, and its runs against the scripted service.
#include "cli/commands/migrate_history.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;
using testing::jsonResponse;
using Fake = testing::QuillBankFake;

// Checks the listing of past imports, from parsed options to printed JSON. The commands run in
// process on a signed-in profile, and each run resolves the app and then sends one GET whose
// answer is reshaped into an array. This record has all its fields in output order, so the same
// text serves as the service's answer and as the expected output.
const char* kHistoryImport =
    R"({"id":"imp-1","appId":"5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80","source":"csv",)"
    R"("counts":{"create":2,"keep":1,"conflicts":0},"appliedAt":"2024-05-01T10:00:00Z","alreadyApplied":false})";

TEST(MigrateHistoryCommand, ParsesItsOptions) {
  std::ostringstream help;
  std::optional<MigrateHistoryOptions> parsed;
  // Clears `parsed` first, so a failed parse cannot pass on the options of an earlier one.
  auto parse = [&](std::vector<std::string> args) {
    parsed.reset();
    return errorOf([&] { newMigrateHistoryCommand([&](const auto& o) { parsed = o; })->execute(args, help); });
  };
  EXPECT_EQ(parse({}), "");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->appID, "");
  EXPECT_EQ(parse({"app-1"}), "");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->appID, "app-1");
  EXPECT_EQ(parse({"app-1", "app-2"}), "accepts at most 1 arg(s), received 2");
  EXPECT_FALSE(parsed);
}

TEST(MigrateHistory, RendersTheImportsInTheServiceOrder) {
  SignedInProcess s;
  s.fake.expectResolveApp().expect("GET", Fake::appPath() + "/catalog-imports", jsonResponse(R"({"imports":[]})"));
  {
    // An empty list still prints an array, so a script can always parse the output.
    InProcess& run = s.in;
    run.runner->json = true;
    ASSERT_EQ(errorOf([&] {
                runMigrateHistory(run.context, {.appID = Fake::kAppID}, run.runner->console, run.runner->scope());
              }),
              "");
    EXPECT_EQ(run.out.str(), "[]\n");
    run.runner.reset();  // the invocation ends: its profile lock goes
  }

  // The saved default app is used without an argument, by the next invocation.
  s.fake.expectResolveApp().expect(
      "GET", Fake::appPath() + "/catalog-imports",
      jsonResponse(std::string(R"({"imports":[{"id":"imp-2","extra":1},)") + kHistoryImport + "]}"));
  // Opens the same profile directory, which works only because the first runner was released
  // above.
  InProcess next(s.config.path());
  next.runner->json = true;
  ASSERT_EQ(errorOf([&] { runMigrateHistory(next.context, {}, next.runner->console, next.runner->scope()); }), "");
  // The unknown `extra` is dropped, and fields missing from "imp-2" are printed as empty strings,
  // zeros and false.
  EXPECT_EQ(next.out.str(), std::string(R"([{"id":"imp-2","appId":"","source":"","counts":{"create":0,"keep":0,)"
                                        R"("conflicts":0},"appliedAt":"","alreadyApplied":false},)") +
                                kHistoryImport + "]\n");
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
