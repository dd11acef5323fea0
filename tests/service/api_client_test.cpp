// The service client's pure rules: origin validation and the refusal message of each status.
#include "service/api_client.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quillbank::service {
namespace {

const char* kOriginMessage = "--api-url must be an HTTPS origin without credentials, a path, or query parameters";
const char* kSchemeMessage = "--api-url requires HTTPS (HTTP is allowed only for a literal loopback IP)";

std::string validationError(const std::string& text) {
  try {
    validateAPI(text);
  } catch (const platform::Error& error) {
    return error.what();
  }
  return "";
}

// The rule itself has its table in tests/platform/url_test.cpp; the client adds the flag's name.
TEST(ValidateAPI, NamesTheFlagInEachRefusal) {
  EXPECT_EQ(validateAPI("https://api.quillbank.example/"), "https://api.quillbank.example");
  EXPECT_EQ(validationError("https://api.example/v1"), kOriginMessage);
  EXPECT_EQ(validationError("http://api.example"), kSchemeMessage);
}

TEST(ApiError, SentencesPerStatus) {
  struct Case {
    int status;
    const char* message;
  } cases[] = {
      {400, "QuillBank rejected the input. Check the identifiers and credential format."},
      {401, "Sign in again with quillbank auth login."},
      {403, "Access denied. Verify your email and use a project owner or admin account."},
      {404, "The resource was not found in the selected project. Check --project and the app ID."},
      {409,
       "The operation conflicts with the current configuration. For store setup, check managed credential storage. "
       "For an import, refresh its preview; the target catalog may have changed."},
      {429, "Too many requests. Wait a moment and try again."},
      {302, "QuillBank returned HTTP 302. Check the connection status before retrying a write."},
      {500, "QuillBank returned HTTP 500. Check the connection status before retrying a write."},
  };
  for (const auto& c : cases) {
    auto error = apiError(c.status);
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_TRUE(error.is(platform::ErrorKind::status));
    EXPECT_EQ(error.status(), c.status);
    // The status survives wrapping, so callers deep up the chain can still recognise it.
    EXPECT_EQ(platform::wrap("sign out", error).status(), c.status);
  }
}

}  // namespace
}  // namespace quillbank::service
