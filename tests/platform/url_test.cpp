// URL references, escaping, query encoding, loopback addresses and the rule for service origins.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

TEST(ParseUrlRef, SplitsEachFormOfReference) {
  struct Case {
    std::string text, scheme, host, rawPath, path, rawQuery;
    bool authority, userInfo, query, fragment;
  };
  std::vector<Case> cases = {
      {"https://Api.Example:8443/a%20b?x=1#top", "https", "Api.Example:8443", "/a%20b", "/a b", "x=1", true, false,
       true, true},
      {"HTTPS://h", "https", "h", "", "", "", true, false, false, false},
      {"https://user:pw@h/", "https", "h", "/", "/", "", true, true, false, false},
      {"https://@h", "https", "h", "", "", "", true, true, false, false},
      {"http://[::1]:9000/v1", "http", "[::1]:9000", "/v1", "/v1", "", true, false, false, false},
      {"//h/p", "", "h", "/p", "/p", "", true, false, false, false},
      {"///p", "", "", "///p", "///p", "", false, false, false, false},
      {"/a/b?", "", "", "/a/b", "/a/b", "", false, false, true, false},
      {"a/b", "", "", "a/b", "a/b", "", false, false, false, false},
      {"mailto:x", "mailto", "", "", "", "", false, false, false, false},
      {"", "", "", "", "", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto ref = parseUrlRef(c.text, &error);
    ASSERT_TRUE(ref) << c.text << ": " << error;
    EXPECT_EQ(ref->scheme, c.scheme) << c.text;
    EXPECT_EQ(ref->host, c.host) << c.text;
    EXPECT_EQ(ref->rawPath, c.rawPath) << c.text;
    EXPECT_EQ(ref->path, c.path) << c.text;
    EXPECT_EQ(ref->rawQuery, c.rawQuery) << c.text;
    EXPECT_EQ(ref->hasAuthority, c.authority) << c.text;
    EXPECT_EQ(ref->hasUserInfo, c.userInfo) << c.text;
    EXPECT_EQ(ref->hasQuery, c.query) << c.text;
    EXPECT_EQ(ref->hasFragment, c.fragment) << c.text;
  }
}

TEST(ParseUrlRef, RefusesWithTheReason) {
  struct Case {
    std::string text, error;
  };
  std::vector<Case> cases = {
      {"https://h/\n", "invalid control character in URL"},
      {"https://h/\x7f", "invalid control character in URL"},
      {":x", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"https://h/%zz", "invalid URL escape in path"},
      {"https://h/%2", "invalid URL escape in path"},
      {"https://h#%z", "invalid URL escape in fragment"},
      {"https://a b", "invalid host in URL"},
      {"https://h:port", "invalid host in URL"},
      {"https://::1", "invalid host in URL"},
      {"https://[::1", "invalid host in URL"},
      {"https://[::1]x", "invalid host in URL"},
      {"https://h[1]", "invalid host in URL"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseUrlRef(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(EscapedPath, KeepsAValidEscapingAndReescapesAnyOther) {
  struct Case {
    std::string url, want;
  };
  std::vector<Case> cases = {
      {"https://h/a%20b", "/a%20b"}, {"https://h/a%2Fb/c", "/a%2Fb/c"},       {"https://h/a,b;c=d@e", "/a,b;c=d@e"},
      {"https://h/a b", "/a%20b"},   {"https://h/caf\xc3\xa9", "/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    auto ref = parseUrlRef(c.url);
    ASSERT_TRUE(ref) << c.url;
    EXPECT_EQ(ref->escapedPath(), c.want) << c.url;
  }
}

TEST(Escaping, PathSegmentsAndQueryValues) {
  struct Case {
    std::string text, path, query;
  };
  std::vector<Case> cases = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b", "a%20b", "a+b"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {",;%", "%2C%3B%25", "%2C%3B%25"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathEscape(c.text), c.path) << c.text;
    EXPECT_EQ(queryEscape(c.text), c.query) << c.text;
  }
}

TEST(ParseQuery, KeepsValuesInOrderAndSkipsMalformedPairs) {
  struct Case {
    std::string raw;
    Query want;
  };
  std::vector<Case> cases = {
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"a+b=c%20d%2B", {{"a b", {"c d+"}}}},
      {"x", {{"x", {""}}}},
      {"=v", {{"", {"v"}}}},
      {"a=1=2", {{"a", {"1=2"}}}},
      {"&&a=1&", {{"a", {"1"}}}},
      {"a=1;b=2&c=3", {{"c", {"3"}}}},
      {"a=%zz&b=%4&c=1", {{"c", {"1"}}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuery(c.raw), c.want) << c.raw;
}

TEST(EncodeQuery, SortsKeysAndEscapesBoth) {
  struct Case {
    Query query;
    std::string want;
  };
  std::vector<Case> cases = {
      {{{"b", {"2"}}, {"a", {"1", "x y"}}}, "a=1&a=x+y&b=2"},
      {{{"filter[bundleId]", {"com.example"}}}, "filter%5BbundleId%5D=com.example"},
      {{{"k", {""}}}, "k="},
      {{{"k", {}}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeQuery(c.query), c.want) << c.want;
}

TEST(IsLoopbackIP, OnlyLiteralLoopbackAddresses) {
  struct Case {
    std::string host;
    bool want;
  };
  std::vector<Case> cases = {
      {"127.0.0.1", true},  {"127.255.3.4", true}, {"::1", true},    {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false}, {"10.0.0.1", false},   {"::2", false},   {"::ffff:10.0.0.1", false},
      {"localhost", false}, {"127.1", false},      {"[::1]", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackIP(c.host), c.want) << c.host;
}

TEST(HostName, DropsThePortAndTheBrackets) {
  struct Case {
    std::string host, want;
  };
  std::vector<Case> cases = {
      {"h:80", "h"}, {"h", "h"}, {"[::1]:9000", "::1"}, {"[::1]", "::1"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostName(c.host), c.want) << c.host;
}

// What a service-address check makes of `text` under the name "SETTING": the address it returns,
// or the message of its refusal.
std::string checked(std::string (*check)(const std::string&, const std::string&), const std::string& text) {
  try {
    return check(text, "SETTING");
  } catch (const Error& e) {
    return e.what();
  }
}

// The one table of the origin rule; each client's own test keeps only the name it gives the rule.
TEST(ValidateOrigin, HttpsOrLoopbackHttpOriginsOnly) {
  const std::string origin = "SETTING must be an HTTPS origin without credentials, a path, or query parameters";
  const std::string https = "SETTING requires HTTPS (HTTP is allowed only for a literal loopback IP)";
  struct Case {
    std::string text, want;  // the origin, or the error message
  };
  std::vector<Case> cases = {
      {"https://api.quillbank.example", "https://api.quillbank.example"},
      {"https://api.quillbank.example/", "https://api.quillbank.example"},
      {"https://api.quillbank.example:8443", "https://api.quillbank.example:8443"},
      {"HTTPS://Api.Example", "HTTPS://Api.Example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.255.3.4", "http://127.255.3.4"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"", origin},
      {"api.quillbank.example", origin},
      {"https://", origin},
      {"https:///path", origin},
      {"https://user:pass@api.example", origin},
      {"https://user@api.example", origin},
      {"https://@api.example", origin},
      {"https://api.example/v1", origin},
      {"https://api.example//", origin},
      {"https://api.example?x=1", origin},
      {"https://api.example?", origin},
      {"https://api.example#top", origin},
      {"https://api.example:port", origin},
      {"https://api example", origin},
      {"https://api.example\n", origin},
      {"https://api.example\r\n", origin},
      {"https://::1", origin},
      {"https://api[1].example", origin},
      {"http://localhost:8080", https},
      {"http://api.example", https},
      {"http://10.0.0.1", https},
      {"http://127.1", https},
      {"http://[::2]", https},
      {"ftp://127.0.0.1", https},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(validateOrigin, c.text), c.want) << c.text;
}

TEST(ValidateBaseURL, KeepsThePathUnderTheSameRules) {
  const std::string base = "SETTING must be an HTTPS URL without credentials or query parameters";
  const std::string https = "SETTING requires HTTPS (HTTP is allowed only for a literal loopback IP)";
  struct Case {
    std::string text, want;
  };
  std::vector<Case> cases = {
      {"https://idmsa.example/appleauth/auth", "https://idmsa.example/appleauth/auth"},
      {"https://idmsa.example/appleauth/auth/", "https://idmsa.example/appleauth/auth"},
      {"https://idmsa.example", "https://idmsa.example"},
      {"http://127.0.0.1:9/auth", "http://127.0.0.1:9/auth"},
      {"", base},
      {"https://user@idmsa.example/auth", base},
      {"https://idmsa.example/auth?x=1", base},
      {"https://idmsa.example/auth#top", base},
      {"http://example.com/appleauth/auth", https},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(validateBaseURL, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quillbank::platform
