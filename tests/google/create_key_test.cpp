// Creating the service-account key: the key file as Google gave it, and refusals.
#include "google/create_key.h"

#include <gtest/gtest.h>

#include "google/with_google_fake.h"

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
  EXPECT_EQ(secrets.back(), key);

  fake.expectApi("POST", "/v1/projects/demo-project-123/serviceAccounts/" + email + "/keys",
                 jsonResponse(R"({"name":"k","privateKeyData":"e30"})"));
  EXPECT_EQ(errorOf([&] { createKey(ctx, tokens, GoogleFake::kProject, email, settings); }),
            "decode key material: illegal base64 data at input byte 3");
  fake.expectKeyRefused(email, 400, "Constraint constraints/iam.disableServiceAccountKeyCreation violated");
  try {
    createKey(ctx, tokens, GoogleFake::kProject, email, settings);
    ADD_FAILURE();
  } catch (const platform::Error& e) {
    EXPECT_TRUE(e.is(platform::ErrorKind::orgPolicy));
    EXPECT_EQ(std::string(e.what()).substr(0, 100),
              std::string("create service account key: blocked by Google Cloud organization policy "
                          "\"iam.disableServiceAccountKeyCreation\": ")
                  .substr(0, 100));
  }
}

}  // namespace
}  // namespace quillbank::google
