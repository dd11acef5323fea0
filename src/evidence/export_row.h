#pragma once
// One accepted row of a transaction export, in the terms both export layouts are read into.
#include <cstdint>
#include <limits>
#include <string_view>

namespace quillbank::evidence {

enum class Store : uint8_t { apple, google };
// "apple" or "google": the purchase CSV's platform.
std::string_view storeName(Store store);

// Unknown when the export does not say; the purchase CSV's words otherwise.
enum class ProductType : uint8_t { unknown, subscription, oneTimeProduct };
// "", "subscription" or "one_time_product".
std::string_view productTypeName(ProductType type);

// Which App Store environment the export says a transaction is from, when it says.
enum class Environment : uint8_t { unknown, production, sandbox };

// A start time the export left empty: it orders before every real one.
constexpr int64_t kUnknownTime = std::numeric_limits<int64_t>::min();

// This record is a row as the reader hands it on. The texts are views into the reader's buffer and
// are valid only during the call that receives them; they are trimmed and not empty unless said.
struct ExportRow {
  int64_t line = 0;  // the line on which the record begins, counted from 1
  Store store = Store::apple;
  std::string_view appUserId;              // exactly as written (it passed the App User ID rules)
  std::string_view transactionId;          // Apple's transaction ID or Google's order ID
  std::string_view originalTransactionId;  // may be empty
  std::string_view productId;              // may be empty
  ProductType productType = ProductType::unknown;
  Environment environment = Environment::unknown;
  int64_t startTime = kUnknownTime;  // milliseconds since the epoch, UTC
};

}  // namespace quillbank::evidence
