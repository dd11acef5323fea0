/*
 * Checks the exact text encodeSubmission produces: keys in a fixed order, no spaces between them,
 * and product_type left out entirely when it is empty.
 */
#include "purchases/submission.h"

#include <gtest/gtest.h>

namespace quillbank::purchases {
namespace {

TEST(SubmissionTest, EncodesCompactJSONInFieldOrder) {
  EXPECT_EQ(encodeSubmission({"google", "u1", "tok", "subscription"}),
            R"({"platform":"google","app_user_id":"u1","store_payload":"tok","product_type":"subscription"})");
  EXPECT_EQ(encodeSubmission({"apple", "u1", "a.b.c", ""}),
            R"({"platform":"apple","app_user_id":"u1","store_payload":"a.b.c"})");
}

}  // namespace
}  // namespace quillbank::purchases
