#pragma once
// What is submitted for one purchase, and its compact JSON form: the exact request body of a
// receipt submission and the input of the row digest.
#include <string>
#include <string_view>

namespace quillbank::purchases {

struct PurchaseSubmission {
  std::string Platform;      // "platform": "apple" or "google"
  std::string AppUserID;     // "app_user_id": exactly as written in the file
  std::string StorePayload;  // "store_payload": the signed transaction JWS or the purchase token
  std::string ProductType;   // "product_type", left out when empty (always empty for Apple)
};

// Appends `text` as a JSON string: `"` and `\` escaped, `<` `>` `&` and U+2028/U+2029 as \uXXXX,
// control characters escaped, everything else as its UTF-8 bytes.
void appendJSONString(std::string& out, std::string_view text);

// Writes the compact submission JSON into `out` (replacing its content, keeping its capacity).
void encodeSubmission(const PurchaseSubmission& submission, std::string& out);
std::string encodeSubmission(const PurchaseSubmission& submission);

}  // namespace quillbank::purchases
