/*
 * Derives keys from bundle, transaction and original transaction IDs and checks which inputs must
 * give equal keys and which must not.
 */
#include "purchases/apple_keys.h"

#include <gtest/gtest.h>

namespace quillbank::purchases {
namespace {

TEST(AppleKeysTest, KeysBelongToTheBundleAndTheTransaction) {
  AppleKeys first = appleKeys({"com.example", "11", ""});
  EXPECT_FALSE(first.original);
  // The original ID does not enter the transaction key.
  EXPECT_EQ(first.transaction, appleKeys({"com.example", "11", "10"}).transaction);
  EXPECT_NE(first.transaction, appleKeys({"com.other", "11", ""}).transaction);
  // Both pairs join to "abc", so the key has to keep the boundary between bundle and transaction.
  EXPECT_NE(appleKeys({"a", "bc", ""}).transaction, appleKeys({"ab", "c", ""}).transaction);
  // Renewals of one subscription share their lineage key, within their bundle.
  AppleKeys renewal = appleKeys({"com.example", "12", "10"});
  ASSERT_TRUE(renewal.original);
  EXPECT_EQ(*renewal.original, *appleKeys({"com.example", "13", "10"}).original);
  EXPECT_NE(*renewal.original, *appleKeys({"com.other", "13", "10"}).original);
}

}  // namespace
}  // namespace quillbank::purchases
