// Finding the Play developer account ID in what the user pastes.
#include "google/developer_id.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quillbank::google {
namespace {

// Pulls an account ID out of a console address or a bare number, and checks that other input fails
// with one message quoting it. Numbers of 15 and 19 digits are accepted, 14 and 28 are not.
TEST(DeveloperID, AddressesAndBareNumbers) {
  EXPECT_EQ(parseDeveloperID("https://play.google.com/console/u/0/developers/1234567890123456789/app-list"),
            "1234567890123456789");
  EXPECT_EQ(parseDeveloperID("123456789012345"), "123456789012345");
  EXPECT_EQ(parseDeveloperID("  123456789012345 \n"), "123456789012345");
  for (const char* text :
       {"12345678901234", "no digits here", "developers/12345678901234", "1234567890123456789012345678"}) {
    try {
      // The spaces added here are absent from the expected message, so the parser has to quote the
      // trimmed text.
      parseDeveloperID(std::string(" ") + text + " ");
      ADD_FAILURE() << text;
    } catch (const platform::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("couldn't find a Play developer account ID in \"") + text +
                                           "\" — paste your Play Console URL (it contains …/developers/NUMBER/…) "
                                           "or the numeric ID");
    }
  }
}

}  // namespace
}  // namespace quillbank::google
