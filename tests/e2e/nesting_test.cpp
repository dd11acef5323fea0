// Deeply nested JSON from every outside source the binary reads: each reader accepts a document
// at the nesting limit, refuses one a level deeper with its own message, and refuses a huge one
// without building it.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/purchases_support.h"
#include "fakes/quillbank_fake.h"
#include "fakes/revenuecat_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Fake = QuillBankFake;
using Json = nlohmann::ordered_json;

// The deepest document a reader accepts, counting the outermost object or array as level one. The
// tests below run at this depth and at 513, so both sides of the boundary are pinned, and a change
// here has to match the limit in the readers.
constexpr int kLimit = 512;

// Sanitizer builds keep freed memory in quarantine and shadow what they use, so they get more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakMemoryBoundKiB = 192 << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature check sits in its own nested #if because a preprocessor without __has_feature cannot
// parse a call to it, even after a failed defined() on the same line.
constexpr long kPeakMemoryBoundKiB = 192 << 10;
#else
// In KiB, so 64 << 10 is 65536 KiB, or 64 MiB.
constexpr long kPeakMemoryBoundKiB = 64 << 10;
#endif
#else
constexpr long kPeakMemoryBoundKiB = 64 << 10;
#endif

// Gives "[[[]]]" for 3. The depth must not be negative: it becomes an unsigned length, and the
// string constructor would throw.
std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  int depth;  // of the whole document
  int exit;
  std::string err;
};

TEST(Nesting, ServiceAnswer) {
  const Case cases[] = {
      {kLimit, 0, ""},
      {kLimit + 1, 1, "Error: QuillBank returned an invalid response\n"},
  };
  // Each depth gets its own directory and fake, so neither case can lean on a request or file left
  // by the other.
  for (const auto& c : cases) {
    TempDir config;
    Fake fake;
    fake.writeSignedInProfile(config.path());
    // The unknown member is ignored once read; the answer object is the first level.
    fake.expect("GET", "/dashboard/projects", jsonResponse(R"({"projects":[],"x":)" + arrays(c.depth - 1) + "}"));
    auto result = runWithConfig(config.path(), {"projects", "list"});
    EXPECT_EQ(result.status, c.exit) << c.depth;
    EXPECT_EQ(result.err, c.err) << c.depth;
    fake.verify();
  }
}

// The 4 MiB of opening brackets against a 64 MiB peak leaves at most 16 bytes a bracket, so a
// reader that built a node for each one before refusing would go over the bound. The message alone
// could not show this, as it is the same one given for a document one level too deep.
TEST(Nesting, HugeServiceAnswerIsRefusedWithinLittleMemory) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expect("GET", "/dashboard/projects", jsonResponse(std::string(4u << 20, '[')));
  auto result = runWithConfig(config.path(), {"projects", "list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: QuillBank returned an invalid response\n");
  EXPECT_LT(result.peakMemoryKiB, kPeakMemoryBoundKiB);
  fake.verify();
}

// Both cases exit with 1, so the message is what tells them apart. The empty session makes an
// accepted profile stop at the sign-in error, which shows that it was parsed, and no fake service
// is needed.
TEST(Nesting, Profile) {
  const Case cases[] = {
      {kLimit, 1, "Error: sign in first with quillbank auth login\n"},
      {kLimit + 1, 1, "Error: profile is invalid; use a new --profile to sign in\n"},
  };
  for (const auto& c : cases) {
    TempDir config;
    writeFile(config.file("staging.json"),
              R"({"api":"https://api.example.test","session":"","email":"","x":)" + arrays(c.depth - 1) + "}\n");
    auto result = runWithConfig(config.path(), {"projects", "list"});
    EXPECT_EQ(result.status, c.exit) << c.depth;
    EXPECT_EQ(result.err, c.err) << c.depth;
  }
}

// Three levels surround the nested member, so the limit case adds 509 arrays to reach 512 and the
// other adds 510. The rest of the project is a complete small catalog for both stores, which lets
// the accepted case run through to the preview.
TEST(Nesting, RevenueCatAnswer) {
  const char* key = "sk_nesting_4rT7uV9w";
  const Case cases[] = {
      {kLimit, 0, ""},
      {kLimit + 1, 1, "Error: RevenueCat returned an invalid response\n"},
  };
  for (const auto& c : cases) {
    TempDir config;
    Fake quillbank;
    quillbank.writeSignedInProfile(config.path());
    RevenueCatFake revenuecat(key);
    revenuecat.addProject("proj1", "Demo");
    revenuecat.addApp("proj1", "appA", "app_store", Fake::kBundleID);
    // An app of another store, carrying the nesting: list object, items, the app, then the member.
    revenuecat.addAppJSON("proj1", Json{{"object", "app"},
                                        {"id", "appX"},
                                        {"name", "Other"},
                                        {"type", "amazon"},
                                        {"project_id", "proj1"},
                                        {"x", Json::parse(arrays(c.depth - 3))}});
    revenuecat.addApp("proj1", "appG", "play_store", Fake::kPackageName);
    revenuecat.addProduct("proj1", "prodA", "appA", "pro.monthly");
    revenuecat.addProduct("proj1", "prodG", "appG", "pro:monthly");
    revenuecat.addEntitlement("proj1", "ent1", "pro", {"prodA", "prodG"});
    revenuecat.addOffering("proj1", "off1", "default", true);
    revenuecat.addPackage("proj1", "off1", "pkg1", "$rc_monthly", 0);
    revenuecat.attach("proj1", "pkg1", "prodA");
    revenuecat.attach("proj1", "pkg1", "prodG");
    quillbank.expectResolveApp();
    // Only an accepted catalog gets as far as the preview. The refused case registers no such
    // request, since the command has to stop while reading from RevenueCat.
    if (c.exit == 0) {
      quillbank.expect("POST", Fake::appPath() + "/catalog-import/preview",
                       jsonResponse(R"({"digest":"d","source":"revenuecat","canApply":false,)"
                                    R"("counts":{"create":0,"keep":0,"conflicts":0},"changes":[],"issues":[],)"
                                    R"("notes":[],"catalog":{"version":1,"source":"revenuecat"}})"));
    }
    RunOptions options;
    options.args = {"migrate", "revenuecat", Fake::kAppID, "--source-project", "proj1"};
    options.env = Fake::env(
        config.path(), {{"QUILLBANK_REVENUECAT_API_KEY", key}, {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}});
    auto result = run(options);
    EXPECT_EQ(result.status, c.exit) << c.depth << result.err;
    if (c.exit != 0) {
      // Other text may come before the error, so only the part from the last "Error:" is compared.
      // If there is none, substr throws and the test fails.
      EXPECT_EQ(result.err.substr(result.err.rfind("Error:")), c.err) << c.depth;
    }
    quillbank.verify();
  }
}

TEST(Nesting, HugeCheckpointHeaderIsRefusedWithinLittleMemory) {
  purchases_e2e::ImportSetup setup;
  setup.writeCSV(purchases_e2e::googleCSV({"token-a"}));
  {
    // Written a piece at a time: the program's peak memory starts from this process's own.
    std::ofstream file(setup.checkpoint, std::ios::binary);
    std::string piece(1u << 20, '[');
    // Thirty pieces of 1 MiB make a single 30 MiB header line. The 64 MiB bound then leaves about
    // two bytes a bracket, enough to hold the text but not a parsed tree of it.
    for (int i = 0; i < 30; ++i) file << piece;
    file << '\n';
  }
  auto result = setup.apply(true);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(
      "Error: checkpoint belongs to a different file, API origin, or app secret; use the original inputs\n"))
      << result.err;
  EXPECT_LT(result.peakMemoryKiB, kPeakMemoryBoundKiB);
  // The header is checked before the first receipt goes out, so a refused checkpoint costs no
  // submission.
  EXPECT_TRUE(setup.fake.bodies().empty());
}

}  // namespace
}  // namespace quillbank::testing
