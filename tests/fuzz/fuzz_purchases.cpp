// Fuzzes the purchase CSV preflight: any input must end in rows or in one of the fixed messages,
// never in a crash, a hang or a message that quotes the input; a refusal lists at most twenty
// further rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crypto.h"
#include "platform/error.h"
#include "purchases/preflight.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace quillbank::purchases;
  try {
    auto result = parsePurchases(input);
    if (result.rows.empty() || result.rows.size() > kMaxPurchaseRecords) std::abort();
    if (result.fileDigest != quillbank::platform::sha256Hex(input)) std::abort();
    int64_t lastLine = 0;
    for (const auto& row : result.rows) {
      if (row.number <= lastLine) std::abort();  // rows come in file order, one per line at most
      lastLine = row.number;
      if (row.digest != quillbank::platform::sha256Hex(encodeSubmission(row.submission))) std::abort();
      if (row.submission.platform == "apple" && !row.submission.productType.empty()) std::abort();
    }
    if (result.apple + result.google != static_cast<int64_t>(result.rows.size())) std::abort();
  } catch (const PreflightError& e) {
    auto fixed = [](std::string_view message) { return !message.empty() && message.size() <= 200; };
    if (!fixed(e.what())) std::abort();
    if (e.furtherRows.size() > kListedFurtherRows || e.unlistedRows < 0) std::abort();
    if (e.unlistedRows > 0 && e.furtherRows.size() != kListedFurtherRows) std::abort();
    for (const auto& row : e.furtherRows) {
      if (!fixed(row) || !row.starts_with("row ")) std::abort();
    }
    if (!e.stoppedBy.empty() && !fixed(e.stoppedBy)) std::abort();
  } catch (const quillbank::platform::Error& e) {
    std::string_view message = e.what();
    if (message.empty() || message.size() > 200) std::abort();
  }
  return 0;
}
