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

// The same four texts where they already live (a preflight's storage, a PurchaseSubmission).
struct SubmissionView {
  std::string_view Platform, AppUserID, StorePayload, ProductType;

  SubmissionView() = default;
  SubmissionView(std::string_view platform, std::string_view appUserID, std::string_view storePayload,
                 std::string_view productType)
      : Platform(platform), AppUserID(appUserID), StorePayload(storePayload), ProductType(productType) {}
  // Implicit: a submission can stand wherever its view can.
  SubmissionView(const PurchaseSubmission& s)
      : SubmissionView(s.Platform, s.AppUserID, s.StorePayload, s.ProductType) {}
};

// Appends `text` as a JSON string: `"` and `\` escaped, `<` `>` `&` and U+2028/U+2029 as \uXXXX,
// control characters escaped, everything else as its UTF-8 bytes.
void appendJSONString(std::string& out, std::string_view text);

// Writes the compact submission JSON into `out` (replacing its content, keeping its capacity).
void encodeSubmission(const SubmissionView& submission, std::string& out);
std::string encodeSubmission(const SubmissionView& submission);

}  // namespace quillbank::purchases
