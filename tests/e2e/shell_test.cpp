// The real binary's shell: version, help, exit statuses, and Ctrl+C during a request.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "fakes/scripted_server.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

TEST(ShellBinary, VersionHelpAndParserErrors) {
  TempDir config;
  auto version = runWithConfig(config.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  // The literal text, not the configured one: the default must not drift with the commit, nor be lost
  // in a tree exported without git.
  EXPECT_EQ(version.out, "quillbank version 0.1.0-preview.49c23e61ae17\n");

  auto help = runWithConfig(config.path(), {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("QuillBank CLI\n", 0), 0u);
  EXPECT_EQ(help.err, "");

  auto wrong = runWithConfig(config.path(), {"projects", "use"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(wrong.out, "");
}

TEST(ShellBinary, InterruptCancelsTheRequestAndReleasesTheLock) {
  TempDir config;
  ScriptedServer server;
  FakeResponse slow = jsonResponse("[]");
  // The answer takes longer than both the 3000 ms limit and the 4000 ms wait below, so an exit in
  // time means that the request was cut short and not finished.
  slow.delay = std::chrono::milliseconds(5000);
  server.route("GET", "/dashboard/projects", [slow](const FakeRequest&) { return slow; });
  writeFile(config.file("staging.json"),
            "{\"api\": \"" + server.origin() + "\", \"session\": \"s3ssion\", \"email\": \"dev@example.com\"}\n");

  RunOptions options;
  options.args = {"projects", "list"};
  options.env["QUILLBANK_CONFIG_DIR"] = config.path();
  Process process(options, config.path());
  // Interrupt once the request is in flight.
  for (int i = 0; i < 400 && server.received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server.received().empty());
  auto started = std::chrono::steady_clock::now();
  process.kill(SIGINT);
  // Status 1 is a normal exit through the program's own error path, which also prints the message
  // checked below.
  EXPECT_EQ(process.wait(std::chrono::milliseconds(4000)), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
  EXPECT_NE(process.err().find("context canceled"), std::string::npos) << process.err();
  EXPECT_EQ(process.err().find("s3ssion"), std::string::npos);
  // A lock file left behind would show that the interrupt skipped the cleanup.
  EXPECT_FALSE(fileExists(config.file("staging.json.lock")));
}

}  // namespace
}  // namespace quillbank::testing
