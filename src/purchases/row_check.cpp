/*
 * Checks one CSV record on its own and copies its texts into the storage that its row will point
 * at. checkRecord trims views of the fields, passes them to checkSubmission and turns a fault into
 * a message with the record's line number. RowTexts::keep runs only after these checks, so a
 * rejected record adds nothing to the storage.
 */
#include "purchases/row_check.h"

#include <cstring>
#include <stdexcept>

#include "platform/error.h"
#include "platform/valid_text.h"
#include "purchases/submission_check.h"

namespace quillbank::purchases {

namespace {

using platform::fail;
using platform::trimView;

}  // namespace

std::string_view RowTexts::keep(std::string_view text) {
  // Compares with the room left, since a sum with used_ could wrap: with capacity 100 and 90 used,
  // 10 bytes fit and 11 throw.
  if (text.size() > storage_.capacity() - used_) throw std::length_error("purchase row texts outgrew the file");
  char* at = storage_.data() + used_;
  // An empty view may hold a null pointer, as an absent product type does, and memcpy must not be
  // given one even for zero bytes.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

PurchaseRow checkRecord(const ColumnPositions& positions, const std::vector<std::string>& fields, int64_t number,
                        RowTexts& texts, AppleTransaction& transaction, AppleKeys& apple, bool& isApple) {
  std::string_view rawAppUserID = fields[positions[appUserIDColumn]];
  SubmissionView submission;
  submission.platform = trimView(fields[positions[platformColumn]]);
  submission.appUserID = trimView(rawAppUserID);
  submission.storePayload = trimView(fields[positions[storePayloadColumn]]);
  if (positions[productTypeColumn] >= 0) submission.productType = trimView(fields[positions[productTypeColumn]]);

  SubmissionFault fault = checkSubmission(submission, transaction);
  // Comes before the whitespace check, which an App User ID of blanks alone would also trip.
  if (fault == SubmissionFault::missingText) fail("row %d: %s", number, submissionFaultText(fault));
  if (rawAppUserID != submission.appUserID) {
    fail("row %d: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten", number);
  }
  // The service, not this structure check, verifies an Apple signature: say so where it fails.
  if (fault == SubmissionFault::appleInvalid) {
    fail("row %d: %s; the server still verifies its signature", number, submissionFaultText(fault));
  }
  if (fault != SubmissionFault::none) fail("row %d: %s", number, submissionFaultText(fault));

  isApple = submission.platform == "apple";
  if (isApple) {
    apple = appleKeys(transaction);
    // Cleared only after the check, so Apple rows that differ in product_type alone encode to the
    // same JSON.
    submission.productType = {};
  }
  // Copies into the storage: the fields are reused by the next record.
  PurchaseRow row;
  row.number = number;
  row.submission = {texts.keep(submission.platform), texts.keep(submission.appUserID),
                    texts.keep(submission.storePayload), texts.keep(submission.productType)};
  return row;
}

}  // namespace quillbank::purchases
