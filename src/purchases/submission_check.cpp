/*
 * Finds the first fault of one purchase submission and turns a fault into a sentence for the user.
 * The text limits are tested before the platform branch, so the Apple and Google checks only see
 * text that has passed them. The overload with an optional wraps the view overload, so both apply
 * the same checks in the same order.
 */
#include "purchases/submission_check.h"

#include <utility>

#include "platform/valid_text.h"
#include "purchases/preflight.h"

namespace quillbank::purchases {

SubmissionFault checkSubmission(const SubmissionView& submission, AppleTransaction& apple) {
  if (!platform::validText(submission.appUserID, kMaxAppUserIDBytes) ||
      !platform::validText(submission.storePayload, kMaxStorePayloadBytes)) {
    return SubmissionFault::missingText;
  }
  if (submission.platform == "apple") {
    // The shape test runs first so that a payload that is no JWS at all gets its own fault instead
    // of appleInvalid.
    if (!hasJWSShape(submission.storePayload)) return SubmissionFault::appleNotJWS;
    return readAppleTransaction(submission.storePayload, apple) ? SubmissionFault::none : SubmissionFault::appleInvalid;
  }
  if (submission.platform == "google") {
    bool known = submission.productType == "subscription" || submission.productType == "one_time_product";
    return known ? SubmissionFault::none : SubmissionFault::googleProductType;
  }
  return SubmissionFault::unknownPlatform;
}

SubmissionFault checkSubmission(const PurchaseSubmission& submission, std::optional<AppleTransaction>& apple) {
  AppleTransaction transaction;
  SubmissionFault fault = checkSubmission(SubmissionView(submission), transaction);
  // On a fault or for Google, `apple` is left untouched, so a value the caller already had in it
  // stays there.
  if (fault == SubmissionFault::none && submission.platform == "apple") apple = std::move(transaction);
  return fault;
}

const char* submissionFaultText(SubmissionFault fault) {
  switch (fault) {
    case SubmissionFault::none:
      return "";
    case SubmissionFault::missingText:
      return "App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required";
    case SubmissionFault::appleNotJWS:
      return "Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported";
    case SubmissionFault::appleInvalid:
      return "Apple signed transaction structure is invalid";
    case SubmissionFault::googleProductType:
      return "Google product_type must be subscription or one_time_product";
    case SubmissionFault::unknownPlatform:
      return "platform must be apple or google";
  }
  return "";
}

}  // namespace quillbank::purchases
