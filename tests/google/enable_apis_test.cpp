// Enabling the APIs: polling the operation, giving up, cancellation and refusals.
#include "google/enable_apis.h"

#include <gtest/gtest.h>

#include "google/with_google_fake.h"
#include "platform/http.h"

namespace quillbank::google {
namespace {

// Drives enableAPIs against a scripted Google server and checks how often it pauses and what it
// reports. Each test queues the server's answers first and then makes the call, while waits counts
// the pauses. The count is not reset between calls: it is still 0 after the first one, so the
// final 3 belongs to the second call alone.
TEST_F(WithGoogleFake, EnableIsNotPolledWhenDoneAndPolledUntilDone) {
  fake.expectEnable(0);
  enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait);
  EXPECT_EQ(waits, 0);
  fake.expectEnable(3);
  enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait);
  EXPECT_EQ(waits, 3);
}

TEST_F(WithGoogleFake, EnableGivesUpAfterSixtyPollsAndReportsOperationErrors) {
  fake.expectEnable(61);
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: timed out waiting for enablement to finish");
  // The limit is on polls, not on elapsed time: after sixty pauses the call gives up.
  EXPECT_EQ(waits, 60);
  // The 61st poll was scripted but never asked for: answer it so the fake's list is complete.
  platform::HttpClient http;
  platform::HttpRequest request;
  request.url = fake.origin() + "/v1/operations/acf.enable-7c1d";
  request.headers = {{"Authorization", std::string("Bearer ") + GoogleFake::kAccessToken}};
  http.send(ctx, request);

  // The operation is done at once and still has to fail, because it carries an error object. Only
  // the message is reported, not code 7.
  fake.expectApi(
      "POST", "/v1/projects/demo-project-123/services:batchEnable",
      jsonResponse(
          R"({"name":"operations/x","done":true,"error":{"code":7,"message":"Permission denied to enable service"}})"),
      nullptr, false);
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: Permission denied to enable service");
}

TEST_F(WithGoogleFake, EnableWaitEndsWithCancellation) {
  fake.expectApi("POST", "/v1/projects/demo-project-123/services:batchEnable",
                 jsonResponse(R"({"name":"operations/x","done":false})"), nullptr, false);
  platform::Context cancellable;
  // Cancelling from inside the pause puts the cancellation in the middle of polling, after the
  // first request was answered with done false.
  platform::Wait interrupted = [&](const platform::Context& c, std::chrono::milliseconds) {
    cancellable.cancel();
    return !c.done();
  };
  auto message = errorOf([&] {
    try {
      enableAPIs(cancellable, tokens, GoogleFake::kProject, settings, interrupted);
    } catch (const platform::Error& e) {
      // The kind is checked before rethrowing, since errorOf passes on only the text.
      EXPECT_TRUE(e.is(platform::ErrorKind::canceled));
      throw;
    }
  });
  EXPECT_NE(message, "");
}

TEST_F(WithGoogleFake, TermsOfServiceNamesGooglesAddressOrTheConsole) {
  fake.expectEnableRefused(403, "Accept the terms of service at https://console.cloud.google.com/terms/cloud");
  // The first 110 characters end with the g of googleapi: 63 for the wording, 44 for the address
  // and 3 for what follows.
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }).substr(0, 110),
            std::string("enable APIs: a Google API terms of service must be accepted at "
                        "https://console.cloud.google.com/terms/cloud: g"));
  // Without an address in Google's message, the console's terms page, also with the APIs at a
  // local origin as here.
  fake.expectEnableRefused(400, "TOS not accepted");
  EXPECT_EQ(errorOf([&] { enableAPIs(ctx, tokens, GoogleFake::kProject, settings, wait); }),
            "enable APIs: a Google API terms of service must be accepted at "
            "https://console.developers.google.com/terms: googleapi: Error 400: TOS not accepted, failedPrecondition");
}

}  // namespace
}  // namespace quillbank::google
