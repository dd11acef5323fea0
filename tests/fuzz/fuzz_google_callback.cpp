// The loopback callback's handling of arbitrary methods and queries: nothing is handed on without
// the expected state, and a handed-on code is never empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "google/callback.h"
#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillbank::google::CallbackOutcome;
  static const std::string kState = "Jq3v8xYwL2mN5pR7tU9wZ1bC4dF6gH8jK0lM2nP4qR6";
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string method = !input.empty() && (input[0] & 1) ? "POST" : "GET";
  std::string query = input.empty() ? "" : input.substr(1);
  auto outcome = quillbank::google::handleCallback(method, query, kState);
  auto values = quillbank::platform::parseQuery(query);
  bool stateInQuery = values.count("state") && !values["state"].empty() && values["state"].front() == kState;
  if (outcome.post != CallbackOutcome::Post::nothing && (method != "GET" || !stateInQuery)) std::abort();
  if (outcome.post == CallbackOutcome::Post::code && outcome.value.empty()) std::abort();
  if (outcome.post == CallbackOutcome::Post::nothing && outcome.response.status != 400) std::abort();
  return 0;
}
