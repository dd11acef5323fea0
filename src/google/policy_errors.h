#pragma once
// Two obstacles Google reports that the developer must clear in a console: unaccepted terms of
// service and an organization policy that forbids service accounts or their keys.
#include <exception>
#include <optional>
#include <string>

#include "platform/error.h"

namespace quillbank::google {

// This class says where a Google API's terms of service must be accepted.
class TosError : public platform::Error {
 public:
  TosError(std::string url, const platform::Error& cause);
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

// This class names the organization-policy constraint that blocked a request (kind orgPolicy).
class OrgPolicyError : public platform::Error {
 public:
  OrgPolicyError(std::string constraint, const platform::Error& cause);
  const std::string& constraint() const { return constraint_; }

 private:
  std::string constraint_;
};

// A terms-of-service refusal by a Google API as a TosError (with the address in Google's message,
// else `termsURL`); nothing for any other error.
std::optional<TosError> classifyTos(const std::exception& error, const std::string& termsURL);
// A refusal by an organization policy as an OrgPolicyError; nothing for any other error.
std::optional<OrgPolicyError> classifyOrgPolicy(const std::exception& error);

// Throws "prefix: cause" around the error as classifyOrgPolicy sees it.
[[noreturn]] void failWithPolicy(const std::string& prefix, const std::exception& error);

}  // namespace quillbank::google
