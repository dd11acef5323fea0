#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillbank::platform {
namespace {

constexpr const char* kVariable = "QUILLBANK_ENVIRONMENT_TEST_VALUE";

TEST(Environment, UnsetReadsAsEmpty) {
  ::unsetenv(kVariable);
  EXPECT_EQ(environment(kVariable), "");
  ::setenv(kVariable, "value", 1);
  EXPECT_EQ(environment(kVariable), "value");
  ::unsetenv(kVariable);
}

// A secret taken from the environment is gone from it afterwards, bytes included.
TEST(Environment, TakenSecretIsWipedAndUnset) {
  ::setenv(kVariable, "hunter22", 1);
  char* stored = std::getenv(kVariable);
  std::string before(stored);
  Secret secret = takeSecretFromEnvironment(kVariable);
  EXPECT_EQ(secret.text(), before);
  EXPECT_EQ(std::getenv(kVariable), nullptr);
  // glibc keeps the storage of a variable set with setenv for the life of the process.
  EXPECT_EQ(std::string(stored, before.size()), std::string(before.size(), '\0'));
  EXPECT_TRUE(takeSecretFromEnvironment(kVariable).empty());
}

}  // namespace
}  // namespace quillbank::platform
