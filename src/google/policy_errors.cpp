/*
 * Recognises two kinds of refusal from the wording of Google's error message and turns them into
 * typed errors that say what has to be cleared. The classifiers return nothing for errors they
 * don't recognise, and failWithPolicy puts the organization policy check in front of the usual
 * wrapping.
 */
#include "google/policy_errors.h"

#include <regex>

#include "google/api_error.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace quillbank::google {

// The base class is built first, so the message copies the address before url_ takes it over. Kind
// and status stay those of the cause.
TosError::TosError(std::string url, const platform::Error& cause)
    : platform::Error("a Google API terms of service must be accepted at " + url + ": " + cause.what(), cause.kind(),
                      cause.status()),
      url_(std::move(url)) {}

// The status comes from the cause, but the kind becomes orgPolicy so that callers can tell this
// refusal by kind.
OrgPolicyError::OrgPolicyError(std::string constraint, const platform::Error& cause)
    : platform::Error(
          "blocked by Google Cloud organization policy " + platform::quote(constraint) + ": " + cause.what(),
          platform::ErrorKind::orgPolicy, cause.status()),
      constraint_(std::move(constraint)) {}

std::optional<TosError> classifyTos(const std::exception& error, const std::string& termsURL) {
  // Only an ApiError has Google's own message to search, so another error, such as a failed
  // connection, gives nothing.
  auto* api = dynamic_cast<const ApiError*>(&error);
  if (!api) return std::nullopt;
  const std::string& message = api->googleMessage();
  if (message.find("terms of service") == std::string::npos &&
      platform::asciiUpper(message).find("TOS") == std::string::npos) {
    return std::nullopt;
  }
  // The match ends before a space or closing parenthesis, so an address in parentheses comes out
  // without the last one. An address with nothing after "/terms/" does not match, and termsURL is
  // used.
  static const std::regex kTermsAddress(R"(https://[^\s)]+/terms/[^\s)]+)");
  std::smatch match;
  if (std::regex_search(message, match, kTermsAddress)) return TosError(match.str(), *api);
  return TosError(termsURL, *api);
}

std::optional<OrgPolicyError> classifyOrgPolicy(const std::exception& error) {
  auto* api = dynamic_cast<const ApiError*>(&error);
  if (!api) return std::nullopt;
  std::string message = platform::toLower(api->googleMessage());
  // The message is in lower case by now, so the texts to look for must be too.
  auto has = [&](const char* text) { return message.find(text) != std::string::npos; };
  if (has("disableserviceaccountkeycreation") || has("key creation is not allowed")) {
    return OrgPolicyError("iam.disableServiceAccountKeyCreation", *api);
  }
  if (has("disableserviceaccountcreation") || has("service account creation is not allowed")) {
    return OrgPolicyError("iam.disableServiceAccountCreation", *api);
  }
  return std::nullopt;
}

void failWithPolicy(const std::string& prefix, const std::exception& error) {
  if (auto policy = classifyOrgPolicy(error)) throw platform::wrap(prefix, *policy);
  throw platform::wrap(prefix, error);
}

}  // namespace quillbank::google
