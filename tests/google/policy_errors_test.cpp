// The classification of Google's refusals: terms of service and organization policy.
#include "google/policy_errors.h"

#include <gtest/gtest.h>

#include "google/api_error.h"
#include "platform/error.h"

namespace quillbank::google {
namespace {

// Turns Google's refusals into two specific errors by looking at the message text: terms that need
// accepting, with the address to visit, and organization policies, with the constraint behind
// them. Both classifiers take an error and return an empty result when it does not fit, so the
// caller can keep the original. The new message wraps the old one in full.
TEST(Classification, TermsOfServiceAndOrganizationPolicy) {
  const std::string terms = "https://console.developers.google.com/terms";
  auto tos = classifyTos(
      ApiError(403, "Accept the terms of service (https://console.cloud.google.com/terms/cloud) first", ""), terms);
  ASSERT_TRUE(tos);
  EXPECT_EQ(tos->url(), "https://console.cloud.google.com/terms/cloud");
  EXPECT_EQ(std::string(tos->what()),
            "a Google API terms of service must be accepted at https://console.cloud.google.com/terms/cloud: "
            "googleapi: Error 403: Accept the terms of service (https://console.cloud.google.com/terms/cloud) first");
  auto plain = classifyTos(ApiError(400, "user must accept the ToS first", "failedPrecondition"), terms);
  ASSERT_TRUE(plain);
  // Without an address in the message, the result points to the caller's fallback.
  EXPECT_EQ(plain->url(), terms);
  EXPECT_FALSE(classifyTos(ApiError(403, "permission denied", ""), terms));
  // The wording would match, but the type does not: text from other sources must not be mistaken
  // for Google's.
  EXPECT_FALSE(classifyTos(platform::Error("terms of service"), terms)) << "only Google API errors count";

  struct Case {
    std::string message;
    std::string constraint;
  };
  // Each constraint appears twice, once named and once only described, so both ways of recognizing
  // it are covered. The last row fits neither.
  for (const auto& c : std::vector<Case>{
           {"Constraint constraints/iam.disableServiceAccountKeyCreation violated",
            "iam.disableServiceAccountKeyCreation"},
           {"Key creation is not allowed on this service account.", "iam.disableServiceAccountKeyCreation"},
           {"constraints/iam.disableServiceAccountCreation", "iam.disableServiceAccountCreation"},
           {"Service account creation is not allowed on this project.", "iam.disableServiceAccountCreation"},
           {"quota exceeded", ""}}) {
    auto policy = classifyOrgPolicy(ApiError(412, c.message, ""));
    // An empty result is compared as an empty string, which lets the quota row share the loop.
    EXPECT_EQ(policy ? policy->constraint() : "", c.constraint) << c.message;
    if (policy) {
      EXPECT_TRUE(policy->is(platform::ErrorKind::orgPolicy));
      EXPECT_EQ(std::string(policy->what()), "blocked by Google Cloud organization policy \"" + c.constraint +
                                                 "\": googleapi: Error 412: " + c.message);
    }
  }
}

}  // namespace
}  // namespace quillbank::google
