/*
 * Feeds small CSV texts to readColumns and checks how the header line becomes column positions.
 * Bad headers go through a helper that turns the thrown error into text, which a table of cases
 * compares word for word. Good headers are compared as whole position arrays, so a wrong slot for
 * any column shows.
 */
#include "purchases/purchase_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quillbank::purchases {
namespace {

std::string headerError(std::string_view csv) {
  platform::CsvReader reader(csv);
  try {
    readColumns(reader);
  } catch (const platform::Error& e) {
    return e.what();
  }
  // No expected message is empty, so a faulty header that gets accepted fails its case.
  return "";
}

TEST(PurchaseColumnsTest, RefusesEachHeaderFaultWithItsMessage) {
  struct Case {
    const char* name;
    std::string csv;
    std::string message;
  };
  // Column numbers in messages count from 1: a trailing comma makes an empty fourth name, reported
  // as column 4. In `token,price,receipt` the unsupported name wins over the repeated payload
  // alias.
  std::vector<Case> cases = {
      {"only a byte-order mark", "\xEF\xBB\xBF", "could not read the purchase CSV header"},
      {"only empty lines", "\n\r\n\n", "could not read the purchase CSV header"},
      {"header with bad quoting", "platform,\"app_user_id\"x\n", "could not read the purchase CSV header"},
      {"two payload aliases", "platform,app_user_id,token,purchase_token\n", "duplicate purchase CSV column"},
      {"payload column and alias", "platform,user_id,store_payload,receipt\n", "duplicate purchase CSV column"},
      {"trailing comma in header", "platform,app_user_id,store_payload,\n",
       "unsupported purchase column 4; use quillbank migrate purchases --template"},
      {"unknown column first", "price,platform,app_user_id,store_payload\n",
       "unsupported purchase column 1; use quillbank migrate purchases --template"},
      {"unsupported before duplicate", "token,price,receipt\n",
       "unsupported purchase column 2; use quillbank migrate purchases --template"},
      {"missing platform", "app_user_id,store_payload\n", "purchase CSV is missing platform"},
      {"missing app user id", "store_payload,platform\n", "purchase CSV is missing app_user_id"},
      {"missing payload", "platform,app_user_id,product_type\n", "purchase CSV is missing store_payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headerError(c.csv), c.message) << c.name;
  }
}

TEST(PurchaseColumnsTest, HeaderIsLowerCasedTrimmedAndAliased) {
  // User_ID is padded with a UTF-8 no-break space and em space, so trimming ASCII blanks alone
  // would fail.
  platform::CsvReader reader(
      " Signed_Transaction ,\xC2\xA0User_ID\xE2\x80\x83,PLATFORM,Product_ID,PRODUCT_TYPE\n"
      "tok1,u1,google,any product,subscription\n");
  ColumnPositions expected{};
  expected[platformColumn] = 2;
  expected[productIDColumn] = 3;
  expected[appUserIDColumn] = 1;
  expected[productTypeColumn] = 4;
  expected[storePayloadColumn] = 0;
  EXPECT_EQ(readColumns(reader), expected);

  platform::CsvReader optionalAbsent("user_id,token,platform\n");
  // Both optional columns are absent and hold -1, since 0 is a real position.
  EXPECT_EQ(readColumns(optionalAbsent), (ColumnPositions{2, -1, 0, -1, 1}));
}

}  // namespace
}  // namespace quillbank::purchases
