// Google's error answers read and classified: any body gives an ApiError with the status, and the
// classifications keep the status and pick only known constraints.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "google/api_error.h"
#include "google/policy_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillbank::google;
  if (size < 1) return 0;
  int status = 400 + data[0] % 200;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  ApiError error = readApiError(status, body);
  if (error.status() != status) std::abort();
  if (auto tos = classifyTos(error, "https://console.developers.google.com/terms")) {
    if (tos->url().rfind("https://", 0) != 0 || tos->status() != status) std::abort();
  }
  if (auto policy = classifyOrgPolicy(error)) {
    if (policy->constraint() != "iam.disableServiceAccountKeyCreation" &&
        policy->constraint() != "iam.disableServiceAccountCreation") {
      std::abort();
    }
  }
  return 0;
}
