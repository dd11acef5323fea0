#pragma once
// The checks of one purchase submission that need no other submission: required text, the platform,
// the Apple signed transaction's structure and Google's product type. The CLI's preflight runs them
// on every row and the local sandbox on every receipt it is sent.
#include <optional>

#include "purchases/apple_jws.h"
#include "purchases/submission.h"

namespace quillbank::purchases {

enum class SubmissionFault { none, missingText, appleNotJWS, appleInvalid, googleProductType, unknownPlatform };

// The first fault of `submission` (checked in the order above), or none; for an Apple submission
// without fault, `apple` receives its transaction (its strings keep their storage across calls).
SubmissionFault checkSubmission(const SubmissionView& submission, AppleTransaction& apple);
// The same, with the transaction given only for an Apple submission without fault.
SubmissionFault checkSubmission(const PurchaseSubmission& submission, std::optional<AppleTransaction>& apple);

// The sentence that names a fault, without a row number.
const char* submissionFaultText(SubmissionFault fault);

}  // namespace quillbank::purchases
