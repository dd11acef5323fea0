#pragma once
// The loopback callback of the browser sign-in: what each request is answered and what it hands
// to the waiting sign-in.
#include <string>

#include "platform/loopback_server.h"

namespace quillbank::google {

// What one callback request hands on: nothing, a code, or an error text.
struct CallbackOutcome {
  enum class Post { nothing, code, error };
  platform::LoopbackResponse response;
  Post post = Post::nothing;
  std::string value;
};

// Answers a request to /callback given the state the sign-in expects.
CallbackOutcome handleCallback(const std::string& method, const std::string& rawQuery,
                               const std::string& expectedState);

// The small HTML page the browser shows, with headers that keep it from being cached, leaking the
// callback address as a referrer, or running anything.
void writeBrowserMessage(platform::LoopbackResponse& response, const std::string& text);

constexpr const char* kSignedInPage = "Signed in to Google — you may close this tab and return to your terminal.";
constexpr const char* kDeclinedPage = "Authorization declined. Return to your terminal.";
constexpr const char* kMissingCodePage = "Missing code — you may close this tab.";

}  // namespace quillbank::google
