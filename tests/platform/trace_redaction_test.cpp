#include "platform/trace_redaction.h"

#include <gtest/gtest.h>

#include "platform/secret_forms.h"

namespace quillbank::platform {
namespace {

// One tricky secret in each form a peer or another writer may give it, inside a JSON answer, a
// query and plain text: no form shows any of it.
TEST(TraceRedaction, EveryFormOfASecretIsHidden) {
  const std::string secret = "Pw \"\\<&%+ \xC3\xA9/\xF0\x9F\x98\x80\n";  // é and an astral character
  struct Case {
    const char* name;
    std::string form;
  } cases[] = {
      {"as it is", secret},
      {"JSON as this program writes it", "Pw \\\"\\\\\\u003c\\u0026%+ \xC3\xA9/\xF0\x9F\x98\x80\\n"},
      {"JSON with nothing extra escaped", "Pw \\\"\\\\<&%+ \xC3\xA9/\xF0\x9F\x98\x80\\n"},
      {"JSON, ASCII only", "Pw \\\"\\\\<&%+ \\u00e9/\\ud83d\\ude00\\n"},
      {"JSON, ASCII only in upper case, HTML-safe, slash escaped",
       "Pw \\\"\\\\\\u003C\\u0026%+ \\u00E9\\/\\uD83D\\uDE00\\n"},
      {"JSON with a Unicode escape for the line feed", "Pw \\\"\\\\<&%+ \xC3\xA9/\xF0\x9F\x98\x80\\u000a"},
      {"percent, upper case, %20", "Pw%20%22%5C%3C%26%25%2B%20%C3%A9%2F%F0%9F%98%80%0A"},
      {"percent, lower case, +", "Pw+%22%5c%3c%26%25%2b+%c3%a9%2f%f0%9f%98%80%0a"},
      {"percent, upper case, +", "Pw+%22%5C%3C%26%25%2B+%C3%A9%2F%F0%9F%98%80%0A"},
      {"percent, lower case, %20", "Pw%20%22%5c%3c%26%25%2b%20%c3%a9%2f%f0%9f%98%80%0a"},
      {"line ends as spaces", "Pw \"\\<&%+ \xC3\xA9/\xF0\x9F\x98\x80 "},
  };
  TraceSecrets secrets{secret};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown[] = {
        redactBody(R"({"error":"denied","detail":"x )" + c.form + R"( y"})", "application/json", secrets),
        redactBody("<p>x " + c.form + " y</p>", "text/html", secrets),
        redactURL("http://127.0.0.1:9/cb?state=s1&detail=" + c.form, secrets),
        redactHeaderValue("X-Echo", "x " + c.form, secrets),
    };
    for (const auto& text : shown) {
      EXPECT_EQ(text.find("Pw"), std::string::npos) << text;
      EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
    }
  }
}

TEST(TraceRedaction, FormsAreDistinctAndStartWithTheSecret) {
  EXPECT_EQ(secretForms("abcdef12"), std::vector<std::string>{"abcdef12"});
  EXPECT_EQ(secretForms(""), std::vector<std::string>{});
  auto forms = secretForms("a b/\xC3\xA9");
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), "a b/\xC3\xA9");
  for (size_t i = 0; i < forms.size(); ++i) {
    for (size_t j = i + 1; j < forms.size(); ++j) EXPECT_NE(forms[i], forms[j]);
  }
}

// Characters, not bytes: five two-byte characters are still a short secret.
TEST(TraceRedaction, ShortSecretsByCharacters) {
  EXPECT_TRUE(isShortSecret("12345"));
  EXPECT_FALSE(isShortSecret("123456"));
  EXPECT_TRUE(isShortSecret("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_TRUE(isShortSecret(""));
}

// A password "127" is hidden where it is a whole value, never inside other text such as the host.
TEST(TraceRedaction, AShortSecretOnlyAsAWholeValue) {
  TraceSecrets secrets{"127"};
  EXPECT_EQ(redactURL("http://127.0.0.1:9/a/127?x=127&y=1271", secrets),
            "http://127.0.0.1:9/a/127?x=[redacted]&y=1271");
  EXPECT_EQ(redactBody(R"({"a":"127","b":"127.0.0.1","c":127,"d":["127"]})", "application/json", secrets),
            R"({"a":"[redacted]","b":"127.0.0.1","c":127,"d":["[redacted]"]})");
  EXPECT_EQ(redactBody("p=127&h=127.0.0.1", "application/x-www-form-urlencoded", secrets), "p=[redacted]&h=127.0.0.1");
  EXPECT_EQ(redactBody("at 127.0.0.1: 127", "text/plain", secrets), "at 127.0.0.1: 127");
  EXPECT_EQ(redactHeaderValue("X-Echo", "127", secrets), "[redacted]");
  EXPECT_EQ(redactHeaderValue("Host", "127.0.0.1:9", secrets), "127.0.0.1:9");
  EXPECT_EQ(redactHeaderValue("Location", "http://127.0.0.1:9/cb?pw=127", secrets),
            "http://127.0.0.1:9/cb?pw=[redacted]");
}

// Secrets that overlap or nest leave no byte of either, whatever their order.
TEST(TraceRedaction, OverlappingSecretsAreHiddenWhole) {
  TraceSecrets secrets{"abcdef", "defghijk", "bcd-inner-xyz", "inner-"};
  EXPECT_EQ(secrets.hide("x abcdefghijk y"), "x [redacted] y");
  EXPECT_EQ(secrets.hide("bcd-inner-xyz inner-"), "[redacted] [redacted]");
  EXPECT_EQ(secrets.hide("nothing here"), "nothing here");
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
