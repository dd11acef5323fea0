#include "platform/secret_list.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillbank::platform {
namespace {

// The error line's rule: exact bytes only, each entry in the order registered.
TEST(SecretList, RedactExactlySkipsEmptyEntriesAndFindsEveryOccurrence) {
  EXPECT_EQ(redactExactly("a-xy-b-xy", {"", "xy"}), "a-[redacted]-b-[redacted]");
  // A secret found inside "[redacted]" itself does not send the search round again.
  EXPECT_EQ(redactExactly("d d", {"d"}), "[redacted] [redacted]");
  EXPECT_EQ(redactExactly("", {"s"}), "");
  // No encoded forms and no length rule: those are the trace's.
  EXPECT_EQ(redactExactly("127.0.0.1 a%20b", {"127", "a b"}), "[redacted].0.0.1 a%20b");
}

// The command flow adds while a worker reads: every entry arrives whole and in order.
TEST(SecretList, ReadWhileItGrows) {
  SecretList secrets;
  constexpr int kEntries = 500;
  std::thread writer([&secrets] {
    for (int i = 0; i < kEntries; ++i) secrets.add("secret-" + std::to_string(i));
  });
  size_t seen = 0;
  while (seen < kEntries) {
    secrets.forEach(
        [&seen](const std::string& secret) {
          EXPECT_EQ(secret, "secret-" + std::to_string(seen));
          ++seen;
        },
        seen);
  }
  writer.join();
  EXPECT_EQ(secrets.size(), static_cast<size_t>(kEntries));
}

}  // namespace
}  // namespace quillbank::platform
