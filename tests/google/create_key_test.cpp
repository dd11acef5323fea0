// Creating the service-account key: the key file as Google gave it, and refusals.
#include "google/create_key.h"

#include <gtest/gtest.h>

#include "fakes/leak_check.h"
#include "google/with_google_fake.h"
#include "platform/crypto.h"

namespace quillbank::google {
namespace {

TEST_F(WithGoogleFake, KeyIsDecodedAndPassedOnAsGoogleGaveIt) {
  std::string key = GoogleFake::keyFile(email);
  fake.expectKey(email, key);
  std::vector<std::string> secrets;
  auto created = createKey(ctx, tokens, GoogleFake::kProject, email, settings,
                           [&](const std::string& s) { secrets.push_back(s); });
  EXPECT_EQ(created.json, key);
  EXPECT_EQ(created.name, GoogleFake::kKeyName);
  // The last secret reported is the decoded key file, the same bytes as created.json, not the
  // base64 text of the answer.
  EXPECT_EQ(secrets.back(), key);

  // "e30" alone decodes to {}, so only the star fails; it stands at index 3, which shows that the
  // reported position counts from 0.
  fake.expectApi("POST", "/v1/projects/demo-project-123/serviceAccounts/" + email + "/keys",
                 jsonResponse(R"({"name":"k","privateKeyData":"e30*"})"));
  EXPECT_EQ(errorOf([&] { createKey(ctx, tokens, GoogleFake::kProject, email, settings); }),
            "decode key material: illegal base64 data at input byte 3");
  fake.expectKeyRefused(email, 400, "Constraint constraints/iam.disableServiceAccountKeyCreation violated");
  try {
    createKey(ctx, tokens, GoogleFake::kProject, email, settings);
    ADD_FAILURE();
  } catch (const platform::Error& e) {
    EXPECT_TRUE(e.is(platform::ErrorKind::orgPolicy));
    // Both sides are cut to 100 characters, which ends inside the constraint's name at
    // "ServiceAccountKe". That is still enough to tell it from iam.disableServiceAccountCreation.
    EXPECT_EQ(std::string(e.what()).substr(0, 100),
              std::string("create service account key: blocked by Google Cloud organization policy "
                          "\"iam.disableServiceAccountKeyCreation\": ")
                  .substr(0, 100));
  }
}

TEST_F(WithGoogleFake, KeyMaterialIsReadInEveryFormOfGooglesBytes) {
  // Key bytes whose standard encoding holds "+", "/" and padding, so each form differs.
  std::string key = GoogleFake::keyFile(email) + "???~~~";
  // A length divisible by three encodes without "=", so one more byte forces the padding that the
  // forms below differ in.
  if (key.size() % 3 == 0) key += "\n";
  std::string standard = platform::base64Encode(key);
  // Three equal bytes in a row fill every position of a three-byte group, so one "?" ends in the
  // six bits 63, "/", and one "~" in 62, "+", whatever the length before them.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  ASSERT_EQ(standard.back(), '=');
  std::string unpadded = standard.substr(0, standard.find('='));
  std::string urlSafe = platform::base64URLEncode(key);
  // Both alphabets, each with and without padding: the part of standard past unpadded is just its
  // trailing "=" signs.
  for (const std::string& data : {standard, unpadded, urlSafe, urlSafe + standard.substr(unpadded.size())}) {
    fake.expectApi("POST", "/v1/projects/demo-project-123/serviceAccounts/" + email + "/keys",
                   jsonResponse(Json{{"name", GoogleFake::kKeyName}, {"privateKeyData", data}}.dump()));
    EXPECT_EQ(createKey(ctx, tokens, GoogleFake::kProject, email, settings).json, key) << data;
  }
}

TEST_F(WithGoogleFake, BrokenKeyAnswersQuoteNoneOfWhatGoogleSent) {
  // A peer that echoes the token or key material into a broken answer; the parser would quote it.
  const std::string secret = GoogleFake::kAccessToken;
  const std::string material = platform::base64Encode(GoogleFake::keyFile(email));
  struct Case {
    FakeResponse answer;
    std::string message;
  };
  // JSON positions count from 1: a prefix of 30 bytes and 60 of material put the end of the
  // unclosed string at byte 91. The raw control byte after the token is refused where it stands,
  // past the whole token. Base64 positions count from 0, so the star after 40 valid characters is
  // byte 40.
  const Case cases[] = {
      {jsonResponse(secret), "create service account key: invalid JSON: syntax error at byte 1"},
      {jsonResponse(R"({"name":"k","privateKeyData":")" + material.substr(0, 60)),
       "create service account key: invalid JSON: syntax error at byte 91"},
      {jsonResponse(R"({"name":"k","echo":")" + secret + "\x01\"}"),
       "create service account key: invalid JSON: syntax error at byte 52"},
      {jsonResponse(R"({"name":["k"],"privateKeyData":")" + material + "\"}"),
       R"(create service account key: invalid JSON: wrong type for "name")"},
      {jsonResponse(R"({"name":"k","privateKeyData":")" + material.substr(0, 40) + "*" + secret + "\"}"),
       "decode key material: illegal base64 data at input byte 40"},
      {jsonResponse("<html>" + secret + "</html>", 502),
       "create service account key: googleapi: got HTTP response code 502"},
      {jsonResponse(R"({"error":{"code":403,"message":"Permission denied","details":[")" + secret + "\"]}}", 403),
       "create service account key: googleapi: Error 403: Permission denied"},
  };
  for (const auto& c : cases) {
    fake.expectApi("POST", "/v1/projects/demo-project-123/serviceAccounts/" + email + "/keys", c.answer);
    std::string message = errorOf([&] { createKey(ctx, tokens, GoogleFake::kProject, email, settings); });
    EXPECT_EQ(message, c.message) << c.answer.body;
    // These two checks don't depend on the expected wording: if a message in the table is changed,
    // it still may not show a part of the token or the key material.
    EXPECT_EQ(testing::shownPartOf(message, secret), "") << message;
    EXPECT_EQ(testing::shownPartOf(message, material), "") << message;
  }
}

}  // namespace
}  // namespace quillbank::google
