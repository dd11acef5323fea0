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

TEST(ValidateAPI, AcceptsAndNormalizesOrigins) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://api.quillbank.example", "https://api.quillbank.example"},
      {"https://api.quillbank.example/", "https://api.quillbank.example"},
      {"https://api.quillbank.example:8443", "https://api.quillbank.example:8443"},
      {"HTTPS://Api.Example", "HTTPS://Api.Example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.255.3.4", "http://127.255.3.4"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateAPI(c.in), c.out) << c.in;
  }
}

TEST(ValidateAPI, RefusesWithTheMatchingMessage) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"", kOriginMessage},
      {"api.quillbank.example", kOriginMessage},
      {"https://", kOriginMessage},
      {"https:///path", kOriginMessage},
      {"https://user:pass@api.example", kOriginMessage},
      {"https://@api.example", kOriginMessage},
      {"https://api.example/v1", kOriginMessage},
      {"https://api.example//", kOriginMessage},
      {"https://api.example?x=1", kOriginMessage},
      {"https://api.example?", kOriginMessage},
      {"https://api.example#top", kOriginMessage},
      {"https://api.example:port", kOriginMessage},
      {"https://api example", kOriginMessage},
      {"https://api.example\r\n", kOriginMessage},
      {"https://::1", kOriginMessage},
      {"https://api[1].example", kOriginMessage},
      {"http://localhost:8080", kSchemeMessage},
      {"http://api.example", kSchemeMessage},
      {"http://10.0.0.1", kSchemeMessage},
      {"http://127.1", kSchemeMessage},
      {"http://[::2]", kSchemeMessage},
      {"ftp://127.0.0.1", kSchemeMessage},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validationError(c.in), c.message) << c.in;
  }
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
