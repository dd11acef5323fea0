#pragma once
// What is submitted for one purchase, and its compact JSON form: the exact request body of a
// receipt submission and the input of the row digest.
#include <string>
#include <string_view>

namespace quillbank::purchases {

// The four texts of a submission, held as `Text`: owned strings, or views into a preflight's storage.
template <typename Text>
struct BasicSubmission {
  Text Platform;      // "platform": "apple" or "google"
  Text AppUserID;     // "app_user_id": exactly as written in the file
  Text StorePayload;  // "store_payload": the signed transaction JWS or the purchase token
  Text ProductType;   // "product_type", left out when empty (always empty for Apple)
};

using PurchaseSubmission = BasicSubmission<std::string>;
using SubmissionView = BasicSubmission<std::string_view>;

inline SubmissionView viewOf(const PurchaseSubmission& s) {
  return {s.Platform, s.AppUserID, s.StorePayload, s.ProductType};
}

// Appends `text` as a JSON string: `"` and `\` escaped, `<` `>` `&` and U+2028/U+2029 as \uXXXX,
// control characters escaped, everything else as its UTF-8 bytes.
void appendJSONString(std::string& out, std::string_view text);

// Writes the compact submission JSON into `out` (replacing its content, keeping its capacity).
void encodeSubmission(const SubmissionView& submission, std::string& out);
std::string encodeSubmission(const SubmissionView& submission);
inline std::string encodeSubmission(const PurchaseSubmission& submission) { return encodeSubmission(viewOf(submission)); }

}  // namespace quillbank::purchases
