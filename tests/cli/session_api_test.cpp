// Pure rules of the service session: origin validation, refusal messages, profile names and the
// profile's JSON form.
#include <gtest/gtest.h>

#include "cli/api_client.h"
#include "cli/profile.h"
#include "cli/service_records.h"
#include "platform/error.h"

namespace quillbank::cli {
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

TEST(ProfileName, FollowsThePattern) {
  for (const char* good : {"staging", "a", "A-b_c", "9lives", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV"}) {
    EXPECT_TRUE(validProfileName(good)) << good;
  }
  for (const char* bad :
       {"", "-x", "_x", "a.b", "a/b", "../x", "é", "a b", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"}) {
    EXPECT_FALSE(validProfileName(bad)) << bad;
  }
}

TEST(ProfileJSON, WritesOptionalDefaultsOnlyWhenSet) {
  Profile signedIn{"https://api.example", "s3", "a@example.com", "", ""};
  EXPECT_EQ(encodeProfile(signedIn),
            "{\n  \"api\": \"https://api.example\",\n  \"session\": \"s3\",\n  \"email\": \"a@example.com\"\n}\n");
  Profile full{"https://api.example", "", "a<b>@example.com", "p", "a"};
  EXPECT_EQ(encodeProfile(full),
            "{\n  \"api\": \"https://api.example\",\n  \"session\": \"\",\n  \"email\": "
            "\"a\\u003cb\\u003e@example.com\",\n  \"project\": \"p\",\n  \"app\": \"a\"\n}\n");
}

TEST(ProfileJSON, ReadsLenientlyButChecksTypes) {
  auto read = [](const char* text) { return platform::parseJSON(text).get<Profile>(); };
  Profile p = read(R"({"api":"https://x.example","session":"s","email":"e","project":"p","app":"a","extra":[1]})");
  EXPECT_EQ(p.api, "https://x.example");
  EXPECT_EQ(p.session, "s");
  EXPECT_EQ(p.app, "a");
  EXPECT_EQ(read(R"({"session":null})").session, "");
  EXPECT_EQ(read("null").api, "");
  EXPECT_THROW(read(R"({"session":5})"), platform::Error);
  EXPECT_THROW(read("[]"), platform::Error);
  EXPECT_THROW(read("\"text\""), platform::Error);
}

TEST(ServiceRecords, DecodeAndEncodeInFieldOrder) {
  auto app = platform::parseJSON(R"({"googlePackageName":"g","id":"i","name":"n","x":1})").get<App>();
  EXPECT_EQ(platform::encodeJSON(platform::Json(app)),
            R"({"id":"i","name":"n","appleBundleId":"","googlePackageName":"g"})");
  EXPECT_THROW(platform::parseJSON(R"({"id":7})").get<Project>(), platform::Error);
  EXPECT_THROW(platform::parseJSON(R"([1])").get<Connection>(), platform::Error);
  auto created = platform::parseJSON(R"({"app":{"id":"i"},"secretKey":"sk","publishableKey":"pk"})").get<CreatedApp>();
  EXPECT_EQ(
      platform::encodeJSON(platform::Json(created)),
      R"({"app":{"id":"i","name":"","appleBundleId":"","googlePackageName":""},"secretKey":"sk","publishableKey":"pk"})");
}

}  // namespace
}  // namespace quillbank::cli
