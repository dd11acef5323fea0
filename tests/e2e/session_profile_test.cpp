// The profile store from the binary: names, the lock file, file checks, origin binding, modes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/session_gate.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

namespace fs = std::filesystem;

const char* kSignIn = "Error: sign in first with quillbank auth login\n";
const char* kInvalid = "Error: profile is invalid; use a new --profile to sign in\n";
const char* kNotRegular =
    "Error: profile must be a regular, private file (chmod 600); session credentials were not read\n";

// Directory iteration has no defined order, so the names are sorted to let tests compare against a
// fixed list. The list holds each entry, so a leftover lock or temporary file makes such a
// comparison fail.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SessionProfile, ProfileNames) {
  TempDir config;
  // One name for each way to fail: empty, a leading dash, a character outside the allowed set, and
  // 49 characters, one over the longest accepted length.
  for (std::string bad : {std::string(""), std::string("-x"), std::string("a.b"), std::string(49, 'a')}) {
    auto result = runWithConfig(config.path(), {"auth", "status", "--profile", bad});
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_EQ(result.err, "Error: invalid profile name; use letters, numbers, dashes, and underscores\n") << bad;
  }
  // 24 + 24 gives 48 characters, the longest accepted name. The sign-in error is the proof: the
  // command got past the name check and found no stored session.
  auto result =
      runWithConfig(config.path(), {"auth", "status", "--profile", std::string(24, 'a') + std::string(24, '7')});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSignIn);
  EXPECT_TRUE(entries(config.path()).empty()) << "a failed command leaves no lock behind";
}

TEST(SessionProfile, NewConfigDirectoryIsPrivate) {
  TempDir temp;
  // Neither `nested` nor `config` exists yet, so the command has to create the parent as well.
  std::string config = temp.file("nested/config");
  auto result = runWithConfig(config, {"auth", "status"});
  EXPECT_EQ(result.err, kSignIn);
  EXPECT_EQ(fileMode(config), 0700u);

  // Without QUILLBANK_CONFIG_DIR, the XDG configuration home (here $HOME/.config) is used.
  RunOptions options;
  options.args = {"auth", "status"};
  options.env = {{"HOME", temp.path()}};
  result = run(options);
  EXPECT_EQ(result.err, kSignIn);
  EXPECT_EQ(fileMode(temp.file(".config/quillbank")), 0700u);
  // Both variables are set here, so the result shows that XDG_CONFIG_HOME wins over HOME.
  options.env = {{"HOME", temp.path()}, {"XDG_CONFIG_HOME", temp.file("xdg")}};
  result = run(options);
  EXPECT_EQ(result.err, kSignIn);
  EXPECT_EQ(fileMode(temp.file("xdg/quillbank")), 0700u);

  // An existing directory is made private too.
  fs::create_directories(temp.file("open"));
  ::chmod(temp.file("open").c_str(), 0755);
  // The result is ignored because only the change from 0755 to 0700 matters.
  runWithConfig(temp.file("open"), {"auth", "status"});
  EXPECT_EQ(fileMode(temp.file("open")), 0700u);
}

TEST(SessionProfile, BusyLockIsReportedAndLeftAlone) {
  TempDir config;
  // The test plants the lock file itself and no command is running, so the presence of the file is
  // enough to make the profile busy.
  writeFile(config.file("staging.json.lock"), "4242\n");
  auto result = runWithConfig(config.path(), {"auth", "status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: profile is busy or cannot be locked. If a previous command crashed, remove " +
                            config.file("staging.json") + ".lock after checking no CLI is running\n");
  // The unchanged content shows that the refused command neither removed the lock nor replaced it
  // with its own.
  EXPECT_EQ(readFile(config.file("staging.json.lock")), "4242\n");

  // Another profile locks independently.
  result = runWithConfig(config.path(), {"auth", "status", "--profile", "other"});
  EXPECT_EQ(result.err, kSignIn);
  EXPECT_FALSE(fileExists(config.file("other.json.lock")));
}

TEST(SessionProfile, InvalidProfilesAreNeverOverwritten) {
  // The blank file matters most: it is reported as invalid and not taken for a missing profile,
  // which would give the sign-in error. The others are a wrong field type, broken JSON, a
  // top-level array and a wrong type for `api`.
  for (std::string content : {std::string(" \n\t"), std::string(R"({"session": 5})"), std::string("{"),
                              std::string("[]"), std::string(R"({"api": ["x"]})")}) {
    TempDir config;
    writeFile(config.file("staging.json"), content);
    auto result = runWithConfig(config.path(), {"auth", "logout"});
    EXPECT_EQ(result.status, 1) << content;
    EXPECT_EQ(result.err, kInvalid) << content;
    EXPECT_EQ(readFile(config.file("staging.json")), content);
    EXPECT_EQ(entries(config.path()), std::vector<std::string>{"staging.json"}) << "the lock is removed";
  }
}

TEST(SessionProfile, NonRegularProfilesAreNotRead) {
  TempDir config;
  fs::create_directory(config.file("staging.json"));
  auto result = runWithConfig(config.path(), {"auth", "status"});
  EXPECT_EQ(result.err, kNotRegular);

  QuillBankFake fake;
  fake.writeSignedInProfile(config.path(), "real");
  // The link points to a valid signed-in profile, so the refusal can only come from the link
  // itself and not from the content behind it.
  fs::create_symlink(config.file("real.json"), config.file("linked.json"));
  result = runWithConfig(config.path(), {"auth", "status", "--profile", "linked"});
  EXPECT_EQ(result.err, kNotRegular);
  EXPECT_EQ(result.all().find(QuillBankFake::kSession), std::string::npos);

  ::mkfifo(config.file("fifo.json").c_str(), 0600);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // command must therefore detect the file type without a blocking open, or this call would not
  // return.
  result = runWithConfig(config.path(), {"auth", "status", "--profile", "fifo"});
  EXPECT_EQ(result.err, kNotRegular);
  fake.verify();
}

TEST(SessionProfile, SignedInProfileIsBoundToItsOrigin) {
  TempDir config;
  QuillBankFake fake;
  fake.writeSignedInProfile(config.path());
  auto result = runWithConfig(config.path(), {"auth", "status", "--api-url", "https://other.quillbank.example"});
  EXPECT_EQ(result.err,
            "Error: this profile is signed in to a different API. Use a separate --profile for another server\n");

  fake.expect("GET", "/auth/account", jsonResponse("{}"));
  // A trailing slash does not make a different origin, so the stored session is still used.
  result = runWithConfig(config.path(), {"auth", "status", "--api-url", fake.origin() + "/"});
  EXPECT_EQ(result.status, 0) << result.err;

  // This address also differs from the stored one, yet the HTTPS error is reported: the form of
  // the origin is checked before it is compared with the profile.
  result = runWithConfig(config.path(), {"auth", "status", "--api-url", "http://quillbank.example"});
  EXPECT_EQ(result.err, "Error: --api-url requires HTTPS (HTTP is allowed only for a literal loopback IP)\n");
  fake.verify();
}

// An origin read from the file goes through the same rules as the flag, which is why the errors
// name --api-url although the flag was not given. A hand-edited profile cannot get round them.
TEST(SessionProfile, StoredOriginIsValidated) {
  TempDir config;
  writeFile(config.file("staging.json"),
            R"({"api":"http://quillbank.example","session":"stored-session","email":"e"})");
  auto result = runWithConfig(config.path(), {"auth", "status"});
  EXPECT_EQ(result.err, "Error: --api-url requires HTTPS (HTTP is allowed only for a literal loopback IP)\n");
  writeFile(config.file("staging.json"),
            R"({"api":"https://quillbank.example/v1","session":"stored-session","email":"e"})");
  result = runWithConfig(config.path(), {"auth", "status"});
  EXPECT_EQ(result.err, "Error: --api-url must be an HTTPS origin without credentials, a path, or query parameters\n");

  QuillBankFake fake;
  writeFile(config.file("staging.json"),
            R"({"api":")" + fake.origin() + R"(/","session":")" + fake.session() + R"(","email":"e"})");
  fake.expect("GET", "/auth/account", jsonResponse("{}"));
  result = runWithConfig(config.path(), {"auth", "status", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The file holds the origin with a trailing slash. The closing quote right after the origin in
  // the expected text shows that the slash is dropped before use.
  EXPECT_NE(result.out.find(R"("api":")" + fake.origin() + R"(",)"), std::string::npos) << result.out;
  fake.verify();
}

TEST(SessionProfile, KilledCommandLeavesOnlyItsLock) {
  TempDir config, output;
  QuillBankFake fake;
  fake.writeSignedInProfile(config.path());
  std::string before = readFile(config.file("staging.json"));
  Gate gate;
  // The handler keeps the request open, which pins the command at a known point: the lock is taken
  // and the answer has not arrived.
  fake.server().expectHandler("GET", "/dashboard/projects", [&](const FakeRequest&) {
    gate.arriveAndWait();
    return jsonResponse(R"({"projects":[]})");
  });
  {
    RunOptions options;
    options.args = {"apps", "list"};
    options.env = QuillBankFake::env(config.path());
    Process process(options, output.path());
    // Killing before the request arrives could hit the process before it takes the lock, and the
    // check on the leftover lock would then depend on timing.
    ASSERT_TRUE(gate.waitForArrival());
    // SIGKILL cannot be caught, so no cleanup code runs and the lock has to stay behind.
    process.kill(SIGKILL);
    process.wait();
  }
  // Opened only after the process is gone, so the answer cannot reach it. Without this call the
  // handler would sit out its 20 second limit.
  gate.open();
  EXPECT_EQ(readFile(config.file("staging.json")), before);
  EXPECT_EQ(entries(config.path()), (std::vector<std::string>{"staging.json", "staging.json.lock"}));
}

TEST(SessionProfile, InterruptEndsTheRequestAndReleasesTheLock) {
  TempDir config, output;
  QuillBankFake fake;
  fake.writeSignedInProfile(config.path());
  Gate gate;
  fake.server().expectHandler("GET", "/auth/account", [&](const FakeRequest&) {
    gate.arriveAndWait();
    return jsonResponse("{}");
  });
  RunOptions options;
  options.args = {"auth", "status"};
  options.env = QuillBankFake::env(config.path());
  Process process(options, output.path());
  ASSERT_TRUE(gate.waitForArrival());
  process.kill(SIGINT);
  // The exit is awaited while the gate is still closed, so it must come from the signal and not
  // from the answer. Status 1 also means that the command handled SIGINT and ended by itself.
  EXPECT_EQ(process.wait(), 1);
  gate.open();
  EXPECT_EQ(process.err(), "Error: context canceled\n");
  EXPECT_EQ(process.out(), "");
  // Unlike after SIGKILL, the lock is gone, so the next command can run without manual cleanup.
  EXPECT_EQ(entries(config.path()), std::vector<std::string>{"staging.json"});
}

}  // namespace
}  // namespace quillbank::testing
