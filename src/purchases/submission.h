#pragma once
// What is submitted for one purchase, and its compact JSON form: the exact request body of a
// receipt submission and the input of the row digest.
#include <string>
#include <string_view>

namespace quillbank::purchases {

struct PurchaseSubmission {
  std::string platform;      // "platform": "apple" or "google"
  std::string appUserID;     // "app_user_id": exactly as written in the file
  std::string storePayload;  // "store_payload": the signed transaction JWS or the purchase token
  std::string productType;   // "product_type", left out when empty (always empty for Apple)
};

// The same four texts where they already live (a preflight's storage, a PurchaseSubmission).
struct SubmissionView {
  std::string_view platform, appUserID, storePayload, productType;

  SubmissionView() = default;
  SubmissionView(std::string_view platform, std::string_view appUserID, std::string_view storePayload,
                 std::string_view productType)
      : platform(platform), appUserID(appUserID), storePayload(storePayload), productType(productType) {}
  // Implicit: a submission can stand wherever its view can.
  SubmissionView(const PurchaseSubmission& s)
      : SubmissionView(s.platform, s.appUserID, s.storePayload, s.productType) {}
};

// Writes the compact submission JSON into `out` (replacing its content, keeping its capacity).
void encodeSubmission(const SubmissionView& submission, std::string& out);
std::string encodeSubmission(const SubmissionView& submission);

}  // namespace quillbank::purchases
