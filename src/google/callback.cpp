/*
 * Answers one browser request to the loopback address and decides what the waiting sign-in
 * receives. handleCallback checks the method and the state before it acts on any other parameter,
 * then picks a fixed page for the browser and puts the code or an error text into the outcome.
 * Nothing is kept between requests.
 */
#include "google/callback.h"

#include "platform/crypto.h"
#include "platform/url.h"

namespace quillbank::google {

namespace {
// The first value of a query parameter, or nothing.
std::string first(const platform::Query& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() || it->second.empty() ? "" : it->second.front();
}

bool hasKey(const platform::Query& query, const std::string& key) {
  auto it = query.find(key);
  return it != query.end() && !it->second.empty();
}
}  // namespace

void writeBrowserMessage(platform::LoopbackResponse& response, const std::string& text) {
  response.status = 200;
  response.contentType = "text/html; charset=utf-8";
  response.headers = {{"Cache-Control", "no-store"},
                      {"Referrer-Policy", "no-referrer"},
                      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}};
  // The text goes into the markup as it is, so pass fixed text such as the k...Page constants.
  response.body = "<html><body style=\"font-family:system-ui;padding:2rem\"><p>" + text + "</p></body></html>";
}

CallbackOutcome handleCallback(const std::string& method, const std::string& rawQuery,
                               const std::string& expectedState) {
  CallbackOutcome outcome;
  platform::Query query = platform::parseQuery(rawQuery);
  // A missing state has to fail by itself, because first() turns it into an empty string.
  bool stateMatches = hasKey(query, "state") && platform::constantTimeEqual(first(query, "state"), expectedState);
  // The outcome still holds Post::nothing here, so a stray request gets a 400 and the sign-in goes
  // on waiting.
  if (method != "GET" || !stateMatches) {
    outcome.response.status = 400;
    outcome.response.body = "Invalid authorization callback";
    return outcome;
  }
  // An error wins over a code: with "error=x&code=y" the error is posted and the code is ignored.
  if (!first(query, "error").empty()) {
    writeBrowserMessage(outcome.response, kDeclinedPage);
    outcome.post = CallbackOutcome::Post::error;
    outcome.value = "google authorization was declined";
  } else if (std::string code = first(query, "code"); !code.empty()) {
    writeBrowserMessage(outcome.response, kSignedInPage);
    outcome.post = CallbackOutcome::Post::code;
    outcome.value = std::move(code);
  } else {
    writeBrowserMessage(outcome.response, kMissingCodePage);
    outcome.post = CallbackOutcome::Post::error;
    outcome.value = "callback missing 'code' parameter";
  }
  return outcome;
}

}  // namespace quillbank::google
