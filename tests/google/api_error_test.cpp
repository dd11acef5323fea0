// Reading Google's error answers.
#include "google/api_error.h"

#include <gtest/gtest.h>

namespace quillbank::google {
namespace {

TEST(ApiErrors, GoogleFormAndOtherBodies) {
  // The message joins the error's text and its reason with a comma.
  auto e = readApiError(
      404, R"({"error":{"code":404,"message":"Not found","status":"NOT_FOUND","errors":[{"reason":"notFound"}]}})");
  EXPECT_EQ(std::string(e.what()), "googleapi: Error 404: Not found, notFound");
  EXPECT_EQ(e.status(), 404);
  // A body that isn't JSON adds nothing to the message but the status code, so the page's own text
  // stays out of it.
  auto page = readApiError(502, "<html>secret echo</html>");
  EXPECT_EQ(std::string(page.what()), "googleapi: got HTTP response code 502");
}

}  // namespace
}  // namespace quillbank::google
