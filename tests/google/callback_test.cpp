// The loopback callback's answers to the browser, and what it passes on to the sign-in.
#include "google/callback.h"

#include <gtest/gtest.h>

#include "platform/loopback_server.h"

namespace quillbank::google {
namespace {

TEST(Callback, AnswersAndPosts) {
  const std::string state(43, 's');
  using Post = CallbackOutcome::Post;
  struct Case {
    std::string method, query;
    int status;
    Post post;
    std::string value;
  };
  // Once the state matches, the browser gets a 200 for a code and for a failure alike; a 400 hands
  // on nothing. The rows also fix which check wins: of two states the first counts, an error beats
  // a code beside it, an empty code is reported as missing, and POST is refused even with the
  // right state.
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
    // Every refusal has the same body, which doesn't tell whether the method or the state was
    // wrong.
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
  // The callback's address carries the code and state, hence no caching and no referrer. The
  // policy blocks all loads but must allow inline styles for the body tag's style attribute.
  EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}}));
}

}  // namespace
}  // namespace quillbank::google
