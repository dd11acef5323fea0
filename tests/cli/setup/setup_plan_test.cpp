// The setup plan's pure parts: which connection stops setup, and the message of an upload that
// failed after a store key was created.
#include <gtest/gtest.h>

#include "cli/setup/setup_plan.h"

namespace quillbank::cli {

using service::Connection;
namespace {

TEST(SetupPlan, OnlyAManagedConnectionOfTheSamePlatformStopsSetup) {
  std::vector<Connection> connections = {{"google", "managed", "", ""},
                                         {"apple", "legacy", "", ""},
                                         {"apple", "Managed", "", ""},
                                         {"apple", "managed", "first", ""},
                                         {"apple", "managed", "second", ""}};
  SetupOptions apple{.platform = "apple"};
  const Connection* found = unchangedConnection(connections, apple);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->accountHint, "first");

  apple.rotate = true;
  EXPECT_EQ(unchangedConnection(connections, apple), nullptr);
  EXPECT_EQ(unchangedConnection({connections.begin() + 1, connections.end() - 2}, SetupOptions{.platform = "apple"}),
            nullptr);
  EXPECT_EQ(unchangedConnection({connections.begin() + 1, connections.end()}, SetupOptions{.platform = "google"}),
            nullptr);
}

TEST(SetupPlan, TheImportFlagOfEachPlatformChoosesTheImportPath) {
  EXPECT_EQ(setupSteps(SetupOptions{.platform = "apple", .keyFile = "k.p8"}).size(), 2u);
  EXPECT_EQ(setupSteps(SetupOptions{.platform = "apple", .serviceAccount = "k.json"}).size(), 3u);
  EXPECT_EQ(setupSteps(SetupOptions{.platform = "google", .serviceAccount = "k.json"}).size(), 2u);
  EXPECT_EQ(setupSteps(SetupOptions{.platform = "google", .keyFile = "k.p8"}).size(), 5u);
}

TEST(SetupPlan, AFailedUploadOfACreatedKeyNamesTheKeyAndKeepsTheCause) {
  platform::Error cause("QuillBank returned HTTP 502. Check the connection status before retrying a write.",
                        platform::ErrorKind::status, 502);
  platform::Error error = createdKeyNotSaved(cause, "ABCDEFGHIJ", "5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80");
  EXPECT_STREQ(error.what(),
               "QuillBank returned HTTP 502. Check the connection status before retrying a write.; store key "
               "ABCDEFGHIJ was created. Check `quillbank stores status 5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80` before "
               "retrying. If it was not saved, revoke only this new key in the store console; old keys were kept");
  EXPECT_TRUE(error.is(platform::ErrorKind::status));
  EXPECT_EQ(error.status(), 502);
}

}  // namespace
}  // namespace quillbank::cli
