#pragma once
// The columns of the two export layouts and the recognition of a header line as one of them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::evidence {

// The columns read, of either layout; each layout maps its own names onto them.
enum class Column : size_t {
  appUserId,              // rc_original_app_user_id | app_user_id
  store,                  // store | platform
  transactionId,          // store_transaction_id | transaction_id
  originalTransactionId,  // original_store_transaction_id | original_transaction_id
  productId,              // product_identifier | product_id
  sandbox,                // is_sandbox (RevenueCat only)
  autoRenewable,          // is_auto_renewable (RevenueCat only)
  productType,            // product_type (plain only)
  environment,            // environment (plain only)
  startTime,              // start_time
  count,
};
constexpr size_t kColumnCount = static_cast<size_t>(Column::count);
constexpr size_t kAbsent = static_cast<size_t>(-1);

// This record is a recognised header: whether it is RevenueCat's, and the field of each column
// (kAbsent for a column it lacks).
struct ExportColumns {
  bool revenueCat = false;
  std::array<size_t, kColumnCount> field{};
  size_t fieldCount = 0;

  size_t operator[](Column column) const { return field[static_cast<size_t>(column)]; }
  // Which fields a row's reader needs, for CsvStream::keepOnly.
  std::vector<bool> kept() const;
};

// Recognises `names` (header fields; matched trimmed of Unicode White_Space and without regard to
// ASCII case, other fields ignored): RevenueCat's layout when its required columns are all there,
// else the plain one. Throws platform::Error: kUnknownExportColumnsMessage when neither layout's
// required columns are all there, "transaction export header names %s more than once" when a
// column of the layout is named twice.
ExportColumns recogniseColumns(const std::vector<std::string_view>& names);

}  // namespace quillbank::evidence
