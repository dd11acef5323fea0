// The message read from Apple's error answers.
#include <gtest/gtest.h>

#include "appleconnect/error_message.h"

namespace quillbank::appleconnect {
namespace {

TEST(AppleErrorMessage, ReadsErrorsThenServiceErrors) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"errors":[{"detail":"Bad key","title":"T"}],"serviceErrors":[{"message":"S"}]})", "Bad key"},
      {R"({"errors":[{"detail":"","title":"Forbidden"}]})", "Forbidden"},
      {R"({"errors":[],"serviceErrors":[{"message":"Incorrect code"}]})", "Incorrect code"},
      {R"({"serviceErrors":[{"message":"","title":"Locked"}]})", "Locked"},
      {R"({"errors":[],"serviceErrors":[]})", "request rejected"},
      {"<html>502</html>", "request rejected"},
      {"", "request rejected"},
      {R"(["x"])", "request rejected"},
      {R"({"errors":"nope"})", "request rejected"},
  };
  for (const auto& c : cases) EXPECT_EQ(appleErrorMessage(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace quillbank::appleconnect
