/*
 * Builds the JSON by hand in one fixed key order, so that equal texts give equal bytes for the row
 * digest and the request body.
 */
#include "purchases/submission.h"

#include "platform/json.h"

namespace quillbank::purchases {

using platform::appendJSONString;

void encodeSubmission(const SubmissionView& submission, std::string& out) {
  out.clear();
  out += "{\"platform\":";
  appendJSONString(out, submission.platform);
  out += ",\"app_user_id\":";
  appendJSONString(out, submission.appUserID);
  out += ",\"store_payload\":";
  appendJSONString(out, submission.storePayload);
  // A blank field and an absent column both arrive empty, so they encode alike.
  if (!submission.productType.empty()) {
    out += ",\"product_type\":";
    appendJSONString(out, submission.productType);
  }
  out += '}';
}

std::string encodeSubmission(const SubmissionView& submission) {
  std::string out;
  encodeSubmission(submission, out);
  return out;
}

}  // namespace quillbank::purchases
