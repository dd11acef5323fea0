/*
 * Turns the body of a failed request into one line of text for an error message. Problems in the
 * body do not reach the caller: a platform error from parsing or from a wrongly typed list ends in
 * the generic text.
 */
#include "appleconnect/error_message.h"

#include <optional>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::appleconnect {
namespace {

// The first entry's `primary` text, else its `fallback` text; nothing when the list is absent or empty.
std::optional<std::string> firstEntry(const platform::Json& body, const char* list, const char* primary,
                                      const char* fallback) {
  std::string text, other;
  auto entries = body.find(list);
  // A null list counts as absent, while any other value that is not an array throws and so leads
  // to the generic text.
  if (entries == body.end() || entries->is_null()) return std::nullopt;
  if (!entries->is_array()) throw platform::Error("invalid JSON: wrong type");
  if (entries->empty()) return std::nullopt;
  const platform::Json& first = entries->front();
  if (!first.is_null() && !first.is_object()) throw platform::Error("invalid JSON: wrong type");
  if (first.is_object()) {
    platform::readString(first, primary, text);
    platform::readString(first, fallback, other);
  }
  // An entry that yields neither text still returns a value, the empty string, which the caller
  // prefers to the other list.
  return text.empty() ? other : text;
}

}  // namespace

std::string appleErrorMessage(std::string_view body) {
  try {
    platform::Json value = platform::parseJSON(body);
    if (!value.is_object()) return "request rejected";
    auto detail = firstEntry(value, "errors", "detail", "title");
    // Both lists are read before either is used, so a malformed second list gives the generic text
    // even when the first had a detail.
    auto message = firstEntry(value, "serviceErrors", "message", "title");
    if (detail) return *detail;
    if (message) return *message;
  } catch (const platform::Error&) {
  }
  return "request rejected";
}

}  // namespace quillbank::appleconnect
