// The service client's transport rules seen from the binary: redirects, 204, the 4 MiB bound,
// invalid answers and unreachable services.
#include <gtest/gtest.h>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Fake = QuillBankFake;

// A {"projects":[]} answer padded with white space to exactly `size` bytes.
std::string paddedAnswer(size_t size) {
  std::string body = R"({"projects":[]})";
  // The padding goes in just before the closing brace, so the body stays one valid JSON object.
  // The bare answer is 15 bytes long, so `size` must be at least 15; a smaller value would wrap
  // the unsigned subtraction.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

TEST(SessionClient, RedirectsAreNotFollowed) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  FakeResponse redirect = jsonResponse("", 302);
  // The target is the fake itself, so a redirect that was followed would show up as a second entry
  // in `received()`.
  redirect.headers = {{"Location", fake.origin() + "/elsewhere"}};
  fake.expect("GET", "/dashboard/projects", redirect);
  auto result = runWithConfig(config.path(), {"projects", "list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: QuillBank returned HTTP 302. Check the connection status before retrying a write.\n");
  EXPECT_EQ(fake.server().received().size(), 1u);
  fake.verify();
}

// The bound is inclusive: 4u << 20 is 4194304 bytes and is still decoded, while 4194305 bytes
// fails although its JSON is just as valid.
TEST(SessionClient, AnswerSizeBound) {
  struct Case {
    size_t size;
    int exit;
    std::string err;
  } cases[] = {
      {4u << 20, 0, ""},
      {(4u << 20) + 1, 1, "Error: could not read the QuillBank response\n"},
  };
  for (const auto& c : cases) {
    TempDir config;
    Fake fake;
    fake.writeSignedInProfile(config.path());
    fake.expect("GET", "/dashboard/projects", jsonResponse(paddedAnswer(c.size)));
    auto result = runWithConfig(config.path(), {"projects", "list"});
    EXPECT_EQ(result.status, c.exit) << c.size;
    EXPECT_EQ(result.err, c.err) << c.size;
    if (c.exit == 0) {
      EXPECT_EQ(result.out, "[]\n");
    }
    fake.verify();
  }
}

TEST(SessionClient, InvalidAnswersAndNoContent) {
  struct Case {
    FakeResponse answer;
    int exit;
    std::string out, err;
  } cases[] = {
      {jsonResponse(""), 1, "", "Error: QuillBank returned an invalid response\n"},
      {jsonResponse("<html>"), 1, "", "Error: QuillBank returned an invalid response\n"},
      {jsonResponse(R"({"projects":{"id":"p"}})"), 1, "", "Error: QuillBank returned an invalid response\n"},
      {jsonResponse(R"({"projects":[{"id":5}]})"), 1, "", "Error: QuillBank returned an invalid response\n"},
      {jsonResponse(R"({"projects":null})"), 0, "[]\n", ""},
      {jsonResponse("", 204), 0, "[]\n", ""},
  };
  // A wrong type is an error at either level, an object in place of the list or a number as an id.
  // A null list and a 204 both count as an empty list, but an empty body with status 200 does not.
  for (const auto& c : cases) {
    TempDir config;
    Fake fake;
    fake.writeSignedInProfile(config.path());
    fake.expect("GET", "/dashboard/projects", c.answer);
    auto result = runWithConfig(config.path(), {"projects", "list"});
    EXPECT_EQ(result.status, c.exit) << c.answer.body;
    EXPECT_EQ(result.out, c.out) << c.answer.body;
    EXPECT_EQ(result.err, c.err) << c.answer.body;
    fake.verify();
  }
}

TEST(SessionClient, UndecodedAnswersAreNotRead) {
  // The select call expects no answer: an empty 200 or a large body are both fine.
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectProjects();
  std::string selectPath = "/dashboard/projects/";
  selectPath.append(Fake::kProjectID).append("/select");
  // Five MiB of blanks is over the 4 MiB bound and is not JSON either, so success shows that
  // neither the bound nor the parser is applied to this answer.
  fake.expect("POST", selectPath, jsonResponse(std::string(5u << 20, ' ')));
  auto result = runWithConfig(config.path(), {"projects", "use", Fake::kProjectID});
  EXPECT_EQ(result.status, 0) << result.err;
  fake.verify();
}

TEST(SessionClient, UnreachableService) {
  TempDir config;
  std::string origin;
  {
    // The inner scope ends the fake before the command runs, while `origin` keeps its address.
    Fake closed;
    origin = closed.origin();
  }
  // The profile is written by hand with a session in it, so the command gets past the sign-in
  // check and really tries to connect.
  writeFile(config.file("staging.json"), R"({"api":")" + origin + R"(","session":"s-unreachable","email":"e"})");
  auto result = runWithConfig(config.path(), {"projects", "list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not reach QuillBank. Check your network and the profile's API URL\n");
}

}  // namespace
}  // namespace quillbank::testing
