#include "purchases/apple_keys.h"

#include <gtest/gtest.h>

namespace quillbank::purchases {
namespace {

TEST(AppleKeysTest, KeysBelongToTheBundleAndTheTransaction) {
  AppleKeys first = appleKeys({"com.example", "11", ""});
  EXPECT_FALSE(first.original);
  EXPECT_EQ(first.transaction, appleKeys({"com.example", "11", "10"}).transaction);
  EXPECT_NE(first.transaction, appleKeys({"com.other", "11", ""}).transaction);
  EXPECT_NE(appleKeys({"a", "bc", ""}).transaction, appleKeys({"ab", "c", ""}).transaction);
  // A renewal's lineage key is the transaction key of the purchase that started it.
  AppleKeys renewal = appleKeys({"com.example", "12", "11"});
  ASSERT_TRUE(renewal.original);
  EXPECT_EQ(*renewal.original, first.transaction);
}

}  // namespace
}  // namespace quillbank::purchases
