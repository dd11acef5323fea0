// The pure rules of the google module: developer IDs, service-account names, the classification of
// Google's refusals, and the loopback callback's answers.
#include <gtest/gtest.h>

#include "google/api_error.h"
#include "google/callback.h"
#include "google/developer_id.h"
#include "google/policy_errors.h"
#include "google/service_account.h"
#include "google/settings.h"
#include "google/sign_in.h"
#include "platform/url.h"

namespace quillbank::google {
namespace {

// Checks the google module's rules that need no server: strings and error objects go in, and
// values, classifications or messages are compared. The tests share no state and can run in any
// order. Where a rule has many variants, a table of cases is run through one loop and the failing
// input is printed. This first test accepts IDs of 15 and 19 digits, refuses 14 and 28, and
// expects the refused text back without its surrounding spaces.
TEST(DeveloperID, AddressesAndBareNumbers) {
  EXPECT_EQ(parseDeveloperID("https://play.google.com/console/u/0/developers/1234567890123456789/app-list"),
            "1234567890123456789");
  EXPECT_EQ(parseDeveloperID("123456789012345"), "123456789012345");
  EXPECT_EQ(parseDeveloperID("  123456789012345 \n"), "123456789012345");
  for (const char* text :
       {"12345678901234", "no digits here", "developers/12345678901234", "1234567890123456789012345678"}) {
    try {
      parseDeveloperID(std::string(" ") + text + " ");
      ADD_FAILURE() << text;
    } catch (const platform::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("couldn't find a Play developer account ID in \"") + text +
                                           "\" — paste your Play Console URL (it contains …/developers/NUMBER/…) "
                                           "or the numeric ID");
    }
  }
}

// The name is a function of project and app, so a repeated run finds the same account instead of
// making another.
TEST(ServiceAccount, OneStableAccountPerApp) {
  std::string a = serviceAccountEmail("my-project", "app-1");
  EXPECT_EQ(a, serviceAccountEmail("my-project", "app-1"));
  EXPECT_NE(a, serviceAccountEmail("my-project", "app-2"));
  // Ten characters of prefix and sixteen more make 26, which fits Google's limit of 30 for an
  // account ID.
  EXPECT_EQ(a.find('@'), 26u);
  EXPECT_EQ(a.substr(0, 10), "quillbank-");
  EXPECT_EQ(a.substr(26), "@my-project.iam.gserviceaccount.com");
}

TEST(Settings, OneOriginReplacesEveryEndpointAndKeepsPaths) {
  Settings s = settingsForOrigin("http://127.0.0.1:4100");
  EXPECT_EQ(s.authorizationURL, "http://127.0.0.1:4100/o/oauth2/auth");
  EXPECT_EQ(s.tokenURL, "http://127.0.0.1:4100/token");
  EXPECT_EQ(s.userinfoURL, "http://127.0.0.1:4100/v1/userinfo");
  // The IAM address has no path of its own, so it becomes the bare origin without a trailing
  // slash.
  EXPECT_EQ(s.iamURL, "http://127.0.0.1:4100");
  EXPECT_EQ(s.termsURL, "http://127.0.0.1:4100/terms");
  // Default settings still point at Google, so replacing the origin affects only the object
  // returned.
  EXPECT_EQ(Settings().tokenURL, "https://oauth2.googleapis.com/token");
}

TEST(Classification, TermsOfServiceAndOrganizationPolicy) {
  const std::string terms = "https://console.developers.google.com/terms";
  auto tos = classifyTos(
      ApiError(403, "Accept the terms of service (https://console.cloud.google.com/terms/cloud) first", ""), terms);
  ASSERT_TRUE(tos);
  // The address stands in parentheses in the message, so extraction has to stop before the closing
  // one.
  EXPECT_EQ(tos->url(), "https://console.cloud.google.com/terms/cloud");
  EXPECT_EQ(std::string(tos->what()),
            "a Google API terms of service must be accepted at https://console.cloud.google.com/terms/cloud: "
            "googleapi: Error 403: Accept the terms of service (https://console.cloud.google.com/terms/cloud) first");
  // The mixed-case ToS is recognized, and with no address in the message the fallback passed by
  // the caller is used.
  auto plain = classifyTos(ApiError(400, "user must accept the ToS first", "failedPrecondition"), terms);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->url(), terms);
  EXPECT_FALSE(classifyTos(ApiError(403, "permission denied", ""), terms));
  EXPECT_FALSE(classifyTos(platform::Error("terms of service"), terms)) << "only Google API errors count";

  struct Case {
    std::string message;
    // An empty constraint means that the message must not be classified as a policy refusal.
    std::string constraint;
  };
  // The constraint is read from the message when named there; otherwise it is inferred from the
  // sentence, where "Key creation" and "Service account creation" lead to different constraints.
  for (const auto& c : std::vector<Case>{
           {"Constraint constraints/iam.disableServiceAccountKeyCreation violated",
            "iam.disableServiceAccountKeyCreation"},
           {"Key creation is not allowed on this service account.", "iam.disableServiceAccountKeyCreation"},
           {"constraints/iam.disableServiceAccountCreation", "iam.disableServiceAccountCreation"},
           {"Service account creation is not allowed on this project.", "iam.disableServiceAccountCreation"},
           {"quota exceeded", ""}}) {
    auto policy = classifyOrgPolicy(ApiError(412, c.message, ""));
    EXPECT_EQ(policy ? policy->constraint() : "", c.constraint) << c.message;
    if (policy) {
      EXPECT_TRUE(policy->is(platform::ErrorKind::orgPolicy));
      EXPECT_EQ(std::string(policy->what()), "blocked by Google Cloud organization policy \"" + c.constraint +
                                                 "\": googleapi: Error 412: " + c.message);
    }
  }
}

TEST(ApiErrors, GoogleFormAndOtherBodies) {
  auto e = readApiError(
      404, R"({"error":{"code":404,"message":"Not found","status":"NOT_FOUND","errors":[{"reason":"notFound"}]}})");
  // The suffix is the reason from the errors list, notFound, and not the status field NOT_FOUND.
  EXPECT_EQ(std::string(e.what()), "googleapi: Error 404: Not found, notFound");
  EXPECT_EQ(e.status(), 404);
  // A body that is not Google's JSON is left out of the message, which keeps an echoed secret in a
  // proxy page from being shown.
  auto page = readApiError(502, "<html>secret echo</html>");
  EXPECT_EQ(std::string(page.what()), "googleapi: got HTTP response code 502");
}

TEST(Callback, AnswersAndPosts) {
  // As long as a state made by randomState, so the row that drops one character tests a near miss.
  const std::string state(43, 's');
  using Post = CallbackOutcome::Post;
  struct Case {
    std::string method, query;
    int status;
    Post post;
    std::string value;
  };
  // The first state wins over a duplicate, and an error wins over a code. With a valid state even
  // a failure is answered 200 and posted, since it ends the sign-in. A missing, shortened or empty
  // state or a POST gets 400 and posts nothing, so a stray request cannot end it.
  for (const auto& c : std::vector<Case>{
           {"GET", "state=" + state + "&code=abc", 200, Post::code, "abc"},
           {"GET", "state=" + state + "&code=abc&state=other", 200, Post::code, "abc"},
           {"GET", "state=" + state + "&error=access_denied&code=abc", 200, Post::error,
            "google authorization was declined"},
           {"GET", "state=" + state + "&code=", 200, Post::error, "callback missing 'code' parameter"},
           {"GET", "code=abc", 400, Post::nothing, ""},
           {"GET", "state=" + state.substr(1) + "&code=abc", 400, Post::nothing, ""},
           {"GET", "state=&code=abc", 400, Post::nothing, ""},
           {"POST", "state=" + state + "&code=abc", 400, Post::nothing, ""},
       }) {
    auto outcome = handleCallback(c.method, c.query, state);
    EXPECT_EQ(outcome.response.status, c.status) << c.query;
    EXPECT_EQ(outcome.post, c.post) << c.query;
    EXPECT_EQ(outcome.value, c.value) << c.query;
    if (c.status == 400) {
      EXPECT_EQ(outcome.response.body, "Invalid authorization callback");
    }
  }
  platform::LoopbackResponse page;
  writeBrowserMessage(page, kDeclinedPage);
  EXPECT_EQ(page.body,
            "<html><body style=\"font-family:system-ui;padding:2rem\"><p>Authorization declined. Return to your "
            "terminal.</p></body></html>");
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  // The headers are compared as an ordered list, so an added or moved one fails here too.
  EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}}));
}

TEST(SignIn, StateAndAuthorizationURL) {
  std::string a = randomState(), b = randomState();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  std::string url = authorizationURL(Settings(), "id", "http://127.0.0.1:5/callback", defaultScopes(), "st", "ch");
  // Asserted, not just expected, because the next line cuts the query out after the question mark.
  ASSERT_EQ(url.rfind("https://accounts.google.com/o/oauth2/auth?", 0), 0u);
  auto query = platform::parseQuery(url.substr(url.find('?') + 1));
  EXPECT_EQ(query["scope"].front(),
            "https://www.googleapis.com/auth/androidpublisher https://www.googleapis.com/auth/cloud-platform openid "
            "https://www.googleapis.com/auth/userinfo.email");
  // Counts the parameters, so one added or dropped by accident is noticed even if it is not
  // checked by name.
  EXPECT_EQ(query.size(), 9u);
  EXPECT_EQ(query["code_challenge_method"].front(), "S256");
  // Google hands out a refresh token for offline access, and asking for consent each time makes it
  // do so again for a user who agreed before.
  EXPECT_EQ(query["access_type"].front(), "offline");
  EXPECT_EQ(query["prompt"].front(), "consent");
}

}  // namespace
}  // namespace quillbank::google
