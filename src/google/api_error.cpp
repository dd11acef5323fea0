/*
 * Turns an unsuccessful HTTP answer into an exception: readApiError takes what detail it can from
 * the body, and the constructor folds it with the status into one line of text.
 */
#include "google/api_error.h"

#include <fmt/printf.h>

#include "platform/json.h"

namespace quillbank::google {

namespace {
std::string describe(int code, const std::string& message, const std::string& reason) {
  // Without a message any reason is dropped too: a 502 with an HTML page gives "googleapi: got
  // HTTP response code 502".
  if (message.empty()) return fmt::sprintf("googleapi: got HTTP response code %d", code);
  std::string text = fmt::sprintf("googleapi: Error %d: %s", code, message);
  if (!reason.empty()) text += ", " + reason;
  return text;
}
}  // namespace

// The base class is initialized before message_, so describe reads `message` before it is moved
// from.
ApiError::ApiError(int code, std::string message, std::string reason)
    : platform::Error(describe(code, message, reason), platform::ErrorKind::status, code),
      message_(std::move(message)) {}

ApiError readApiError(int status, const std::string& body) {
  std::string message, reason;
  try {
    platform::Json document = platform::parseJSON(body);
    if (document.is_object() && document.contains("error") && document["error"].is_object()) {
      const auto& error = document["error"];
      message = platform::stringOrEmpty(error, "message");
      auto errors = error.find("errors");
      // Only the first entry's reason is used; without one, describe adds no suffix.
      if (errors != error.end() && errors->is_array() && !errors->empty() && (*errors)[0].is_object()) {
        reason = platform::stringOrEmpty((*errors)[0], "reason");
      }
    }
  } catch (const platform::Error&) {
    // Not Google's JSON form (a proxy's page, for instance): only the status is reported.
  }
  return ApiError(status, message, reason);
}

}  // namespace quillbank::google
