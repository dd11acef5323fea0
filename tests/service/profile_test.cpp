// Profile names and the profile's JSON form.
#include "service/profile.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::service {
namespace {

TEST(ProfileName, FollowsThePattern) {
  // The last name is 26 lowercase plus 22 uppercase letters, 48 characters, and still passes. A
  // digit may come first.
  for (const char* good : {"staging", "a", "A-b_c", "9lives", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV"}) {
    EXPECT_TRUE(validProfileName(good)) << good;
  }
  // The last name adds a W, making 49 characters, one too many. A dash or underscore is refused
  // only in first place, since A-b_c passes above.
  for (const char* bad :
       {"", "-x", "_x", "a.b", "a/b", "../x", "é", "a b", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"}) {
    EXPECT_FALSE(validProfileName(bad)) << bad;
  }
}

TEST(ProfileJSON, WritesOptionalDefaultsOnlyWhenSet) {
  // Empty project and app leave their keys out altogether.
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
  // The unknown key is skipped, even with an array as its value.
  Profile p = read(R"({"api":"https://x.example","session":"s","email":"e","project":"p","app":"a","extra":[1]})");
  EXPECT_EQ(p.api, "https://x.example");
  EXPECT_EQ(p.session, "s");
  EXPECT_EQ(p.app, "a");
  // A null field, or null for the whole document, reads as empty strings; another wrong type
  // throws.
  EXPECT_EQ(read(R"({"session":null})").session, "");
  EXPECT_EQ(read("null").api, "");
  EXPECT_THROW(read(R"({"session":5})"), platform::Error);
  EXPECT_THROW(read("[]"), platform::Error);
  EXPECT_THROW(read("\"text\""), platform::Error);
}

}  // namespace
}  // namespace quillbank::service
