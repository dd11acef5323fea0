/*
 * Turns the header record of a purchase CSV into the field position of each canonical column.
 * readColumns hands canonicalColumn to the CSV reader along with the positions to fill, then turns
 * the reader's fault or an absent required column into one error message.
 */
#include "purchases/purchase_columns.h"

#include <string_view>

#include "platform/error.h"

namespace quillbank::purchases {

namespace {

// The canonical column that a header name (lower-cased and trimmed) stands for, or -1.
int canonicalColumn(std::string_view name) {
  if (name == "platform") return platformColumn;
  if (name == "product_id") return productIDColumn;
  if (name == "app_user_id" || name == "user_id") return appUserIDColumn;
  if (name == "product_type") return productTypeColumn;
  // These five names yield the same index, so whichever one a file uses, checkRecord finds the
  // payload through positions[storePayloadColumn].
  if (name == "store_payload" || name == "token" || name == "receipt" || name == "purchase_token" ||
      name == "signed_transaction") {
    return storePayloadColumn;
  }
  return -1;
}

}  // namespace

ColumnPositions readColumns(platform::CsvReader& reader) {
  using platform::fail;
  using Fault = platform::CsvHeader::Fault;
  ColumnPositions positions;
  platform::CsvHeader header = reader.readHeader(positions, canonicalColumn);
  if (header.fault == Fault::missing) fail("could not read the purchase CSV header");
  if (header.fault == Fault::unknownColumn) {
    fail("unsupported purchase column %d; use quillbank migrate purchases --template", header.fieldNumber);
  }
  if (header.fault == Fault::repeatedColumn) fail("duplicate purchase CSV column");
  // checkRecord indexes a record with these three positions untested, so none may stay -1;
  // product_type has no such guarantee and is tested there first.
  if (positions[platformColumn] < 0) fail("purchase CSV is missing %s", "platform");
  if (positions[appUserIDColumn] < 0) fail("purchase CSV is missing %s", "app_user_id");
  if (positions[storePayloadColumn] < 0) fail("purchase CSV is missing %s", "store_payload");
  return positions;
}

}  // namespace quillbank::purchases
