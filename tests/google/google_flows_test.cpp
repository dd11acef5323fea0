// Sign-in and provisioning against the Google fake, with shortened waits.
#include <gtest/gtest.h>

#include "fakes/error_of.h"
#include "fakes/google_fake.h"
#include "google/create_key.h"
#include "google/enable_apis.h"
#include "google/play_access.h"
#include "google/service_account.h"
#include "google/sign_in.h"
#include "platform/http.h"

namespace quillbank::google {
namespace {

using testing::errorOf;

using testing::FakeRequest;
using testing::FakeResponse;
using testing::GoogleFake;
using testing::jsonResponse;
using Json = nlohmann::ordered_json;

// Runs the enabling of APIs, account and key creation, Play access and sign-in against one
// scripted fake of Google's servers. Each test queues the expected requests on the fake, calls the
// real function with settings pointing at the fake's origin, and compares the result or the error
// text. The queue is verified when the test ends, so a scripted request that was never made counts
// as well as a wrong result. This app ID is the one from which the expected service-account
// address is derived.
constexpr const char* kApp = "5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80";

// The fixture's members are initialized in the order they are declared, so fake has to stay above
// settings, which asks it for its origin.
struct Flows : ::testing::Test {
  GoogleFake fake;
  Settings settings = settingsForOrigin(fake.origin());
  StaticTokenSource tokens{GoogleFake::kAccessToken};
  platform::Context ctx;
  std::string email = GoogleFake::accountEmail(kApp);
  int waits = 0;
  // Stands in for a real pause and returns at once, so sixty polls at 2000 ms do not take two
  // minutes. It still checks the requested interval, and its false return tells the caller that
  // the context is done.
  platform::Wait wait = [this](const platform::Context& c, std::chrono::milliseconds interval) {
    EXPECT_EQ(interval, std::chrono::milliseconds(2000));
    ++waits;
    return !c.done();
  };

  // Runs after each test, which is why a test that leaves a scripted answer unused has to fetch it
  // itself.
  void TearDown() override { fake.server().verify(); }
};

TEST_F(Flows, EnableIsNotPolledWhenDoneAndPolledUntilDone) {
  // With 0 the operation is already done in the first answer, so the wait function must not be
  // called at all.
  fake.expectEnable(0);
  enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait);
  EXPECT_EQ(waits, 0);
  fake.expectEnable(3);
  enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait);
  // The counter runs on from the first call, which left it at 0, so all three pauses come from
  // this one.
  EXPECT_EQ(waits, 3);
}

TEST_F(Flows, EnableGivesUpAfterSixtyPollsAndReportsOperationErrors) {
  // One answer more than the limit of sixty, so the call stops because of its own limit and not
  // because the fake ran out of answers.
  fake.expectEnable(61);
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: timed out waiting for enablement to finish");
  EXPECT_EQ(waits, 60);
  // The 61st poll was scripted but never asked for: answer it so the fake's list is complete.
  platform::HttpClient http;
  platform::HttpRequest request;
  request.url = fake.origin() + "/v1/operations/acf.enable-7c1d";
  // The leftover poll is sent with the same access token that the token source hands to
  // enableAPIs.
  request.headers = {{"Authorization", std::string("Bearer ") + GoogleFake::kAccessToken}};
  http.send(ctx, request);

  // A finished operation can still be a failure: done is true, but the error object decides, and
  // its message is reported without the code.
  fake.expectApi(
      "POST", "/v1/projects/demo-project-123/services:batchEnable",
      jsonResponse(
          R"({"name":"operations/x","done":true,"error":{"code":7,"message":"Permission denied to enable service"}})"),
      nullptr, false);
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: Permission denied to enable service");
}

TEST_F(Flows, EnableWaitEndsWithCancellation) {
  fake.expectApi("POST", "/v1/projects/demo-project-123/services:batchEnable",
                 jsonResponse(R"({"name":"operations/x","done":false})"), nullptr, false);
  // A context of its own lets this test cancel the call while the fixture's ctx stays usable.
  platform::Context cancellable;
  // The batchEnable answer says done false, so the call reaches this pause. Cancelling here and
  // returning false ends it without a poll, and none is scripted.
  platform::Wait interrupted = [&](const platform::Context& c, std::chrono::milliseconds) {
    cancellable.cancel();
    return !c.done();
  };
  auto message = errorOf([&] {
    try {
      enableAPIs(cancellable, tokens, GoogleFake::kProject, settings, interrupted);
    } catch (const platform::Error& e) {
      // Checked here because errorOf keeps only the message, and the kind would be lost after the
      // rethrow.
      EXPECT_TRUE(e.is(platform::ErrorKind::canceled));
      throw;
    }
  });
  EXPECT_NE(message, "");
}

TEST_F(Flows, TermsOfServiceNamesGooglesAddressOrTheConsole) {
  fake.expectEnableRefused(403, "Accept the terms of service at https://console.cloud.google.com/terms/cloud");
  // Cut at 110 characters, just past the address and the first letter of googleapi, so the rest of
  // Google's message is not compared.
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }).substr(0, 110),
            std::string("enable APIs: a Google API terms of service must be accepted at "
                        "https://console.cloud.google.com/terms/cloud: g"));
  // This message has no address, so the error names settings.termsURL instead, which
  // settingsForOrigin has placed on the fake's origin.
  fake.expectEnableRefused(400, "TOS not accepted");
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: a Google API terms of service must be accepted at " + settings.termsURL +
                ": googleapi: Error 400: TOS not accepted, failedPrecondition");
}

TEST_F(Flows, AccountIsCreatedOnlyOn404) {
  fake.expectAccount(kApp, false);
  auto created = ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings);
  // The created flag tells a new account from a found one; the address is the same either way
  // because it follows from the project and the app ID.
  EXPECT_TRUE(created.created);
  EXPECT_EQ(created.email, email);
  fake.expectAccount(kApp, true);
  EXPECT_FALSE(ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings).created);
  // Only the lookup is scripted. A 403 does not prove that the account is missing, so it must come
  // back as an error and not lead to a creation request.
  fake.expectApi("GET", "/v1/projects/demo-project-123/serviceAccounts/" + email,
                 jsonResponse(GoogleFake::errorBody(403, "Permission denied"), 403));
  EXPECT_EQ(errorOf([&] { ensureServiceAccount(ctx, tokens, GoogleFake::kProject, kApp, settings); }),
            "look up service account: googleapi: Error 403: Permission denied, failedPrecondition");
}

TEST_F(Flows, KeyIsDecodedAndPassedOnAsGoogleGaveIt) {
  std::string key = GoogleFake::keyFile(email);
  fake.expectKey(email, key);
  std::vector<std::string> secrets;
  auto created = createKey(ctx, tokens, GoogleFake::kProject, email, settings,
                           [&](const std::string& s) { secrets.push_back(s); });
  EXPECT_EQ(created.json, key);
  EXPECT_EQ(created.name, GoogleFake::kKeyName);
  // The last value handed to the callback is the decoded key file itself, so a caller that masks
  // secrets learns the exact text it receives in created.json.
  EXPECT_EQ(secrets.back(), key);

  // The key data has three characters and no padding, while padded base64 comes in groups of four.
  // Decoding fails at offset 3, where the input ends, and the error gives that position without
  // quoting the data.
  fake.expectApi("POST", "/v1/projects/demo-project-123/serviceAccounts/" + email + "/keys",
                 jsonResponse(R"({"name":"k","privateKeyData":"e30"})"));
  EXPECT_EQ(errorOf([&] { createKey(ctx, tokens, GoogleFake::kProject, email, settings); }),
            "decode key material: illegal base64 data at input byte 3");
  fake.expectKeyRefused(email, 400, "Constraint constraints/iam.disableServiceAccountKeyCreation violated");
  try {
    createKey(ctx, tokens, GoogleFake::kProject, email, settings);
    ADD_FAILURE();
  } catch (const platform::Error& e) {
    EXPECT_TRUE(e.is(platform::ErrorKind::orgPolicy));
    // Both sides are cut at 100 characters, which falls inside the constraint name: the text
    // before its opening quote takes 72. Google's own message after it is left out of the
    // comparison.
    EXPECT_EQ(std::string(e.what()).substr(0, 100),
              std::string("create service account key: blocked by Google Cloud organization policy "
                          "\"iam.disableServiceAccountKeyCreation\": ")
                  .substr(0, 100));
  }
}

// A new user is first given an account-wide permission, which has to be stripped again once the
// grant was tried. The three rounds cover success, failure of both steps, and failure of the strip
// alone.
TEST_F(Flows, NewPlayUserGetsItsTemporaryPermissionRemovedEvenWhenTheGrantFails) {
  fake.expectUsers().expectCreateUser(email).expectCreateGrant(email, "com.example.demo").expectStrip(email);
  auto result = addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                        GoogleFake::kProject, settings);
  EXPECT_TRUE(result.userCreated && result.grantCreated && !result.grantUpdated);

  fake.expectUsers().expectCreateUser(email);
  fake.expectCreateGrant(email, "com.example.demo", jsonResponse(GoogleFake::errorBody(500, "grant broke"), 500));
  // The strip is scripted although the grant before it fails, so cleanup has to run on the error
  // path too. With both failing, the messages are joined by a newline, the grant's first, so
  // neither hides the other.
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
    // The grant exists by the time the strip fails. The exception carries the partial result so
    // that the caller can still see what was done in Play.
    EXPECT_TRUE(e.result().grantCreated);
  }
}

TEST_F(Flows, TheTemporaryPermissionIsRemovedAfterCancellation) {
  platform::Context cancellable;
  fake.expectUsers().expectCreateUser(email);
  fake.server().expectHandler("POST", "/androidpublisher/v3/developers/4975136220145678123/users/" + email + "/grants",
                              [&](const FakeRequest&) {
                                // Cancels while the grant request is being answered. The 100 ms
                                // delay keeps the response back, so the client notices the
                                // cancellation before it can read a success.
                                cancellable.cancel();
                                return FakeResponse{
                                    .status = 200, .body = "{}", .delay = std::chrono::milliseconds(100)};
                              });
  // The cleanup request is still expected, so it cannot run under the cancelled context, or the
  // new user would keep the temporary permission.
  fake.expectStrip(email);
  EXPECT_NE(errorOf([&] {
              addServiceAccountToPlay(cancellable, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings);
            }),
            "");
}

TEST_F(Flows, ExistingGrantsAreOnlyWidened) {
  std::string grant = "developers/4975136220145678123/users/" + email + "/grants/com.example.demo";
  // Builds a user list with one user holding one grant, so that the cases differ only in the
  // permissions already present.
  auto user = [&](Json permissions) {
    return Json::array({{{"email", email}, {"grants", {{{"name", grant}, {"appLevelPermissions", permissions}}}}}});
  };
  fake.expectUsers(user(Json{"CAN_MANAGE_ORDERS"}));
  // The patch sends the whole list: the existing permission stays in front and the two missing
  // ones are appended. Sending only the new ones would drop CAN_MANAGE_ORDERS.
  fake.expectPatchGrant(grant, Json{"CAN_MANAGE_ORDERS", "CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA"});
  EXPECT_TRUE(addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings)
                  .grantUpdated);
  // Everything needed is present, though in another order, so the comparison must ignore order. No
  // patch is scripted, and all three flags stay false.
  fake.expectUsers(user(Json{"CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS", "CAN_VIEW_NON_FINANCIAL_DATA"}));
  auto untouched = addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                           GoogleFake::kProject, settings);
  EXPECT_FALSE(untouched.grantUpdated || untouched.grantCreated || untouched.userCreated);
  // The user exists but has no grant for the app. A grant is created, and no strip is scripted
  // because no temporary permission was given.
  fake.expectUsers(Json::array({{{"email", email}, {"grants", Json::array()}}}));
  fake.expectCreateGrant(email, "com.example.demo");
  EXPECT_TRUE(addServiceAccountToPlay(ctx, tokens, GoogleFake::kDeveloperID, email, "com.example.demo",
                                      GoogleFake::kProject, settings)
                  .grantCreated);
}

// Plays the browser: follows the authorization URL to the callback, `times` times.
OpenAuthorization browser(int times, std::vector<int>* statuses) {
  // The callback holds the caller's vector by pointer, so the vector must outlive it. Statuses are
  // appended and pile up when one vector serves several sign-ins.
  return [times, statuses](const std::string& url) {
    platform::HttpClient http;
    for (int i = 0; i < times; ++i) {
      platform::HttpRequest request;
      request.url = url;
      auto redirect = http.send(platform::Context(), request);
      // The redirect is followed by hand, which leaves only the status of the callback page to be
      // recorded, not that of the authorization page.
      request.url = redirect.header("Location");
      statuses->push_back(http.send(platform::Context(), request).status);
    }
  };
}

TEST_F(Flows, SignInExchangesTheCodeAndItsTokenRefreshesAfterTheSignInEnded) {
  // Serves both refreshes in this test. The token's slashes are expected as %2F because the body
  // is form-encoded, and the new token again lasts only 5 seconds.
  auto refresh = [](const FakeRequest& request) {
    EXPECT_NE(request.body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(request.body.find("refresh_token=1%2F%2FfakeRefreshToken"), std::string::npos);
    EXPECT_NE(request.body.find("client_secret=GOCSPX-fakeClientSecret4e1d9a"), std::string::npos);
    return jsonResponse(Json{{"access_token", GoogleFake::kRefreshedToken}, {"expires_in", 5}}.dump());
  };
  // Queued twice because the browser below opens the authorization address twice.
  fake.expectAuthorize().expectAuthorize();
  // Expiring within the refresh margin, the token is refreshed before the userinfo request.
  fake.server().expectHandler("POST", "/token", [](const FakeRequest&) {
    return jsonResponse(Json{
        {"access_token", GoogleFake::kAccessToken},
        {"refresh_token", GoogleFake::kRefreshToken},
        {"expires_in", 5}}.dump());
  });
  fake.server().expectHandler("POST", "/token", refresh);
  // From here the fake expects the refreshed token, so a userinfo request with the first access
  // token would not match.
  fake.useToken(GoogleFake::kRefreshedToken).expectUserinfo();
  std::vector<int> statuses;
  std::vector<std::string> secrets;
  platform::Context signIn;
  auto credentials = authenticate(signIn, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(2, &statuses),
                                  settings, [&](const std::string& s) { secrets.push_back(s); });
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));  // the second callback is shown the page and dropped
  EXPECT_EQ(credentials.email, "dev@example.com");
  // Secrets are reported in the order they turn up: the code from the callback, both tokens from
  // the exchange, then the refreshed token.
  EXPECT_EQ(secrets, (std::vector<std::string>{GoogleFake::kCode, GoogleFake::kAccessToken, GoogleFake::kRefreshToken,
                                               GoogleFake::kRefreshedToken}));
  // The token source outlives the sign-in, so its later refresh must depend on the context passed
  // to accessToken and not on this cancelled one.
  signIn.cancel();
  fake.server().expectHandler("POST", "/token", refresh);
  EXPECT_EQ(credentials.tokenSource->accessToken(platform::Context()), GoogleFake::kRefreshedToken);
}

TEST_F(Flows, SignInFailures) {
  Settings quick = settings;
  // The wrong-state case ends only by timing out, so a short limit keeps the test quick.
  quick.signInTimeout = std::chrono::milliseconds(1500);
  std::vector<int> statuses;
  fake.expectAuthorize(GoogleFake::Consent::declined);
  EXPECT_EQ(errorOf([&] { authenticate(ctx, GoogleFake::kClientID, "s", {}, browser(1, &statuses), quick); }),
            "google authorization was declined");
  fake.expectAuthorize(GoogleFake::Consent::wrongState);
  // A callback with a foreign state is refused but does not end the sign-in, which goes on waiting
  // for a genuine one until the deadline.
  auto timeout = errorOf([&] { authenticate(ctx, GoogleFake::kClientID, "s", {}, browser(1, &statuses), quick); });
  EXPECT_EQ(timeout, "context deadline exceeded");
  // The 200 is from the declined consent before, the 400 from the wrong state.
  EXPECT_EQ(statuses, (std::vector<int>{200, 400}));
  fake.expectAuthorize().expectTokenExchange(jsonResponse(R"({"error":"invalid_grant","echo":"s"})", 400));
  // The expected text is fixed, so nothing from the server's error body, including its echo field,
  // may reach the message.
  EXPECT_EQ(errorOf([&] {
              authenticate(ctx, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(1, &statuses), quick);
            }),
            "google authorization code exchange failed; sign in again");
  fake.expectAuthorize().expectTokenExchange().expectUserinfo(500);
  auto credentials =
      authenticate(ctx, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(1, &statuses), quick);
  // The address is a convenience: when userinfo fails with 500, the sign-in still succeeds and
  // email stays empty.
  EXPECT_EQ(credentials.email, "");
}

}  // namespace
}  // namespace quillbank::google
