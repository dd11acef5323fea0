// Play Console access for the service account: new users, the temporary permission, widened grants.
#include "google/play_access.h"

#include <gtest/gtest.h>

#include "google/play_access.h"
#include "google/with_google_fake.h"

namespace quillbank::google {
namespace {

// Checks how a service account gets access to an app in Play Console, with each request and answer
// scripted on the fake in the order it is expected. A new user needs a temporary account-wide
// permission, which is removed after the grant was tried; a known user only has grants created or
// extended. The result flags say which of these happened, and a failure carries them along in
// PlayError.
TEST_F(WithGoogleFake, NewPlayUserGetsItsTemporaryPermissionRemovedEvenWhenTheGrantFails) {
  fake.expectUsers().expectCreateUser(email).expectCreateGrant(email, "com.example.demo").expectStrip(email);
  auto result = addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                        GoogleFake::kProject, settings);
  EXPECT_TRUE(result.userCreated && result.grantCreated && !result.grantUpdated);

  fake.expectUsers().expectCreateUser(email);
  fake.expectCreateGrant(email, "com.example.demo", jsonResponse(GoogleFake::errorBody(500, "grant broke"), 500));
  // Both steps fail in this round. The strip is attempted all the same, and its error follows the
  // grant's on a second line.
  fake.expectStrip(email, jsonResponse(GoogleFake::errorBody(500, "patch broke"), 500));
  EXPECT_EQ(errorOf([&] {
              addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings);
            }),
            "grant Play access to com.example.demo: googleapi: Error 500: grant broke, failedPrecondition\n"
            "remove temporary Play account permission for " +
                email + " in Play Console: googleapi: Error 500: patch broke, failedPrecondition");

  fake.expectUsers().expectCreateUser(email).expectCreateGrant(email, "com.example.demo");
  fake.expectStrip(email, jsonResponse(GoogleFake::errorBody(500, "patch broke"), 500));
  try {
    addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo", GoogleFake::kProject,
                            settings);
    ADD_FAILURE();
  } catch (const PlayError& e) {
    // Only the strip failed, so the result inside the exception must still report the grant as
    // made.
    EXPECT_TRUE(e.result().grantCreated);
  }
}

TEST_F(WithGoogleFake, TheTemporaryPermissionIsRemovedAfterCancellation) {
  platform::Context cancellable;
  fake.expectUsers().expectCreateUser(email);
  fake.server().expectHandler("POST", "/androidpublisher/v3/developers/4975136220145678123/users/" + email + "/grants",
                              [&](const FakeRequest&) {
                                // The cancellation comes while the server holds its answer back
                                // for 100 ms, so the client is still waiting when it happens.
                                cancellable.cancel();
                                return FakeResponse{
                                    .status = 200, .body = "{}", .delay = std::chrono::milliseconds(100)};
                              });
  // Still expected after the cancellation, so removing the permission needs a context that is not
  // cancelled.
  fake.expectStrip(email);
  EXPECT_NE(errorOf([&] {
              addServiceAccountToPlay(cancellable, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings);
            }),
            "");
}

TEST_F(WithGoogleFake, ExistingGrantsAreOnlyWidened) {
  std::string grant = "developers/4975136220145678123/users/" + email + "/grants/com.example.demo";
  auto user = [&](Json permissions) {
    return Json::array({{{"email", email}, {"grants", {{{"name", grant}, {"appLevelPermissions", permissions}}}}}});
  };
  fake.expectUsers(user(Json{"CAN_MANAGE_ORDERS"}));
  // One permission was there and two are missing. The patch keeps the old one first and appends
  // the others, since the list replaces what Play has stored.
  fake.expectPatchGrant(grant, Json{"CAN_MANAGE_ORDERS", "CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA"});
  EXPECT_TRUE(addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings)
                  .grantUpdated);
  // The same three permissions in another order count as complete, so no patch is queued and no
  // flag is set.
  fake.expectUsers(user(Json{"CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS", "CAN_VIEW_NON_FINANCIAL_DATA"}));
  auto untouched = addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                           GoogleFake::kProject, settings);
  EXPECT_FALSE(untouched.grantUpdated || untouched.grantCreated || untouched.userCreated);
  // A known user without a grant gets one, with no strip afterwards because the user was not
  // created here.
  fake.expectUsers(Json::array({{{"email", email}, {"grants", Json::array()}}}));
  fake.expectCreateGrant(email, "com.example.demo");
  EXPECT_TRUE(addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings)
                  .grantCreated);
}

}  // namespace
}  // namespace quillbank::google
