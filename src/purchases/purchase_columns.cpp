#include "purchases/purchase_columns.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/valid_text.h"

namespace quillbank::purchases {

namespace {

// The canonical column for a header field already lower-cased and trimmed, or -1.
int canonicalColumn(std::string_view name) {
  if (name == "platform") return platformColumn;
  if (name == "product_id") return productIDColumn;
  if (name == "app_user_id" || name == "user_id") return appUserIDColumn;
  if (name == "product_type") return productTypeColumn;
  if (name == "store_payload" || name == "token" || name == "receipt" || name == "purchase_token" ||
      name == "signed_transaction") {
    return storePayloadColumn;
  }
  return -1;
}

}  // namespace

ColumnPositions readColumns(platform::CsvReader& reader) {
  using platform::fail;
  std::vector<std::string> fields;
  int64_t line = 0;
  if (reader.next(fields, line) != platform::CsvReader::Result::record) {
    fail("could not read the purchase CSV header");
  }
  ColumnPositions positions;
  positions.fill(-1);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string lowered = platform::toLower(fields[i]);
    int column = canonicalColumn(platform::trimView(lowered));
    if (column < 0) {
      fail("unsupported purchase column %d; use quillbank migrate purchases --template", i + 1);
    }
    if (positions[column] >= 0) fail("duplicate purchase CSV column");
    positions[column] = static_cast<int>(i);
  }
  if (positions[platformColumn] < 0) fail("purchase CSV is missing %s", "platform");
  if (positions[appUserIDColumn] < 0) fail("purchase CSV is missing %s", "app_user_id");
  if (positions[storePayloadColumn] < 0) fail("purchase CSV is missing %s", "store_payload");
  return positions;
}

}  // namespace quillbank::purchases
