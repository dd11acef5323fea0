/*
 * Checks the redaction rules one function at a time, without a client or a formatted exchange.
 * Values are hidden because they are in a list of known secrets or because they stand under a
 * secret name, and secretHeaderValues extracts from headers the values that such a list can hold.
 * The tests give equal weight to what must stay unchanged, since a trace that hides too much is of
 * little use.
 */
#include "platform/trace_redaction.h"

#include <gtest/gtest.h>

namespace quillbank::platform {
namespace {

TEST(TraceRedaction, ReplaceSecretsSkipsEmptyEntriesAndFindsEveryOccurrence) {
  EXPECT_EQ(replaceSecrets("a-xy-b-xy", {"", "xy"}), "a-[redacted]-b-[redacted]");
  // A secret found inside "[redacted]" itself does not send the search round again.
  EXPECT_EQ(replaceSecrets("d d", {"d"}), "[redacted] [redacted]");
  EXPECT_EQ(replaceSecrets("", {"s"}), "");
}

TEST(TraceRedaction, BodiesKeepWhatIsNotSecret) {
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
    std::string shown;
  } cases[] = {
      // Nothing to redact: the answer as it came, spacing included, not re-encoded.
      {"plain JSON", "{ \"a\" : [1, 2] }\n", "application/json", "{ \"a\" : [1, 2] }\n"},
      // A number or a flag under a secret's name carries none (Google's error code, say).
      {"numeric code", R"({"error":{"code":403,"message":"denied"}})", "application/json",
       R"({"error":{"code":403,"message":"denied"}})"},
      {"null token", R"({"token":null})", "", R"({"token":null})"},
      {"not JSON", "code=1 is no form here", "text/plain", "code=1 is no form here"},
      {"form with a charset", "a=1&password=p%21&b=", "application/x-www-form-urlencoded; charset=utf-8",
       "a=1&password=[redacted]&b="},
      {"malformed form pair", "a&=x&key", "application/x-www-form-urlencoded", "a&=x&key"},
  };
  for (const auto& c : cases) {
    // The list of known secrets is empty, so names alone decide here.
    EXPECT_EQ(redactBody(c.body, c.contentType, {}), c.shown) << c.name;
  }
}

TEST(TraceRedaction, URLsWithoutQueryOrWithOnlyPlainParameters) {
  EXPECT_EQ(redactURL("https://h/p", {}), "https://h/p");
  EXPECT_EQ(redactURL("https://h/p?limit=1&filter%5BbundleId%5D=com.x", {}),
            "https://h/p?limit=1&filter%5BbundleId%5D=com.x");
  // Parameter names match in any case, and the trailing "&" is kept.
  EXPECT_EQ(redactURL("https://h/p?KEY=abc&", {}), "https://h/p?KEY=[redacted]&");
}

TEST(TraceRedaction, HeaderNamesInAnyCase) {
  for (const char* name : {"authorization", "COOKIE", "Set-Cookie", "x-apple-id-session-id", "SCNT"}) {
    EXPECT_TRUE(isSecretHeader(name)) << name;
  }
  // The whole name has to match: "Cookies" merely begins with a secret one.
  for (const char* name : {"X-Apple-Widget-Key", "Content-Type", "X-Apple-HC", "Cookies"}) {
    EXPECT_FALSE(isSecretHeader(name)) << name;
  }
}

TEST(TraceRedaction, CredentialsInsideSecretHeaders) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> header;
    // Compared in order. A bearer header yields the full value and the bare token, so the token is
    // also found on its own. Cookies yield their values without quotes, and Set-Cookie does not
    // yield its Path. Short values such as "US" and "abc" are left out: replacing "US" everywhere
    // would also damage a word like "STATUS".
    std::vector<std::string> values;
  } cases[] = {
      {"bearer", {"Authorization", "Bearer sk_live_123"}, {"Bearer sk_live_123", "sk_live_123"}},
      {"cookies sent",
       {"cookie", "JSESSIONID=s3ss10n-42; dslang=US; DES5=\"HSARMTKN-1\""},
       {"s3ss10n-42", "HSARMTKN-1"}},
      {"cookie set", {"Set-Cookie", "JSESSIONID=n3w-session; Path=/secure-place; HttpOnly"}, {"n3w-session"}},
      {"apple session", {"X-Apple-ID-Session-Id", "sid-7a6b5c"}, {"sid-7a6b5c"}},
      {"short values", {"scnt", "abc"}, {}},
      {"not a secret header", {"X-Request-Id", "request-123456"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secretHeaderValues({c.header}), c.values) << c.name;
  }
}

}  // namespace
}  // namespace quillbank::platform
