// The browser sign-in: its state and authorization URL, the code exchange, and its failures.
#include "google/sign_in.h"

#include <gtest/gtest.h>

#include "google/with_google_fake.h"
#include "platform/http.h"
#include "platform/url.h"

namespace quillbank::google {
namespace {

// Runs the browser sign-in against the Google fake, from the authorization URL to credentials that
// refresh their own token. The browser helper plays the person: authenticate hands it the URL, and
// it follows the redirect to the local callback and records the status it gets. The fake's answers
// are queued before each sign-in, in the order in which the flow asks for them, and the fixture
// verifies the fake when a test ends.
TEST(SignIn, StateAndAuthorizationURL) {
  std::string a = randomState(), b = randomState();
  // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 a character,
  // rounded up.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  std::string url = authorizationURL(Settings(), "id", "http://127.0.0.1:5/callback", defaultScopes(), "st", "ch");
  ASSERT_EQ(url.rfind("https://accounts.google.com/o/oauth2/auth?", 0), 0u);
  auto query = platform::parseQuery(url.substr(url.find('?') + 1));
  EXPECT_EQ(query["scope"].front(),
            "https://www.googleapis.com/auth/androidpublisher https://www.googleapis.com/auth/cloud-platform openid "
            "https://www.googleapis.com/auth/userinfo.email");
  EXPECT_EQ(query.size(), 9u);
  EXPECT_EQ(query["code_challenge_method"].front(), "S256");
  // Google gives a refresh token for offline access, and the consent prompt makes it give one
  // again to a user who agreed before.
  EXPECT_EQ(query["access_type"].front(), "offline");
  EXPECT_EQ(query["prompt"].front(), "consent");
}

// Plays the browser: follows the authorization URL to the callback, `times` times.
OpenAuthorization browser(int times, std::vector<int>* statuses) {
  // The lambda keeps the pointer, so the vector must outlive the sign-in that calls it.
  return [times, statuses](const std::string& url) {
    platform::HttpClient http;
    for (int i = 0; i < times; ++i) {
      platform::HttpRequest request;
      request.url = url;
      // The client does not follow redirects, so the callback URL is read from Location and
      // requested by hand.
      auto redirect = http.send(platform::Context(), request);
      request.url = redirect.header("Location");
      statuses->push_back(http.send(platform::Context(), request).status);
    }
  };
}

TEST_F(WithGoogleFake, SignInExchangesTheCodeAndItsTokenRefreshesAfterTheSignInEnded) {
  auto refresh = [](const FakeRequest& request) {
    EXPECT_NE(request.body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(request.body.find("refresh_token=1%2F%2FfakeRefreshToken"), std::string::npos);
    EXPECT_NE(request.body.find("client_secret=GOCSPX-fakeClientSecret4e1d9a"), std::string::npos);
    // Five seconds is again within the refresh margin, so the next call for a token refreshes once
    // more; the last check of the test needs that.
    return jsonResponse(Json{{"access_token", GoogleFake::kRefreshedToken}, {"expires_in", 5}}.dump());
  };
  fake.expectAuthorize().expectAuthorize();
  // Expiring within the refresh margin, the token is refreshed before the userinfo request.
  fake.server().expectHandler("POST", "/token", [](const FakeRequest&) {
    return jsonResponse(Json{
        {"access_token", GoogleFake::kAccessToken},
        {"refresh_token", GoogleFake::kRefreshToken},
        {"expires_in", 5}}.dump());
  });
  // The code exchange and the refresh share one path, so their order in the queue decides which
  // answer each gets.
  fake.server().expectHandler("POST", "/token", refresh);
  fake.useToken(GoogleFake::kRefreshedToken).expectUserinfo();
  std::vector<int> statuses;
  std::vector<std::string> secrets;
  platform::Context signIn;
  auto credentials = authenticate(signIn, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(2, &statuses),
                                  settings, [&](const std::string& s) { secrets.push_back(s); });
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));  // the second callback is shown the page and dropped
  EXPECT_EQ(credentials.email, "dev@example.com");
  // Each secret is reported when the flow learns it: the code, the two tokens of the exchange,
  // then the refreshed token. The refresh answer holds no new refresh token, so none is reported a
  // second time.
  EXPECT_EQ(secrets, (std::vector<std::string>{GoogleFake::kCode, GoogleFake::kAccessToken, GoogleFake::kRefreshToken,
                                               GoogleFake::kRefreshedToken}));
  // The token source outlives the sign-in: it refreshes under the context given to accessToken,
  // not under the cancelled one.
  signIn.cancel();
  fake.server().expectHandler("POST", "/token", refresh);
  EXPECT_EQ(credentials.tokenSource->accessToken(platform::Context()), GoogleFake::kRefreshedToken);
}

TEST_F(WithGoogleFake, SignInFailures) {
  Settings quick = settings;
  // The wrong-state case ends only by this timeout, so it sets how long the test takes.
  quick.signInTimeout = std::chrono::milliseconds(1500);
  std::vector<int> statuses;
  fake.expectAuthorize(GoogleFake::Consent::declined);
  EXPECT_EQ(errorOf([&] { authenticate(ctx, GoogleFake::kClientID, "s", {}, browser(1, &statuses), quick); }),
            "google authorization was declined");
  // A callback with a foreign state is answered 400 but does not end the sign-in, which goes on
  // waiting until its deadline.
  fake.expectAuthorize(GoogleFake::Consent::wrongState);
  auto timeout = errorOf([&] { authenticate(ctx, GoogleFake::kClientID, "s", {}, browser(1, &statuses), quick); });
  EXPECT_EQ(timeout, "context deadline exceeded");
  EXPECT_EQ(statuses, (std::vector<int>{200, 400}));
  // The reply echoes a value back, and the expected message is fixed text with nothing of the
  // reply's body in it.
  fake.expectAuthorize().expectTokenExchange(jsonResponse(R"({"error":"invalid_grant","echo":"s"})", 400));
  EXPECT_EQ(errorOf([&] {
              authenticate(ctx, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(1, &statuses), quick);
            }),
            "google authorization code exchange failed; sign in again");
  // The email is optional: when userinfo fails, the sign-in still succeeds and leaves it empty.
  fake.expectAuthorize().expectTokenExchange().expectUserinfo(500);
  auto credentials =
      authenticate(ctx, GoogleFake::kClientID, GoogleFake::kClientSecret, {}, browser(1, &statuses), quick);
  EXPECT_EQ(credentials.email, "");
}

}  // namespace
}  // namespace quillbank::google
