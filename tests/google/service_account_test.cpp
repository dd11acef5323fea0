// The app's service account: its stable name, and its creation only when Google has none.
#include "google/service_account.h"

#include <gtest/gtest.h>

#include "google/with_google_fake.h"

namespace quillbank::google {
namespace {

// Checks that an account's address depends on the project and app alone, and that
// ensureServiceAccount looks the account up before it creates one. The second test gives the fake
// one lookup answer after another, each used by the call that follows it.
TEST(ServiceAccount, OneStableAccountPerApp) {
  std::string a = serviceAccountEmail("my-project", "app-1");
  EXPECT_EQ(a, serviceAccountEmail("my-project", "app-1"));
  EXPECT_NE(a, serviceAccountEmail("my-project", "app-2"));
  // The part before "@" has 26 characters: the 10 of "quillbank-" and 16 more that tell apps
  // apart.
  EXPECT_EQ(a.find('@'), 26u);
  EXPECT_EQ(a.substr(0, 10), "quillbank-");
  EXPECT_EQ(a.substr(26), "@my-project.iam.gserviceaccount.com");
}

TEST_F(WithGoogleFake, AccountIsCreatedOnlyOn404) {
  fake.expectAccount(kApp, false);
  auto created = ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings);
  EXPECT_TRUE(created.created);
  EXPECT_EQ(created.email, email);
  fake.expectAccount(kApp, true);
  EXPECT_FALSE(ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings).created);
  // A refused lookup says nothing about whether the account exists, so it ends in an error, not in
  // a creation.
  fake.expectApi("GET", "/v1/projects/demo-project-123/serviceAccounts/" + email,
                 jsonResponse(GoogleFake::errorBody(403, "Permission denied"), 403));
  EXPECT_EQ(errorOf([&] { ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings); }),
            "look up service account: googleapi: Error 403: Permission denied, failedPrecondition");
}

}  // namespace
}  // namespace quillbank::google
