/*
 * Recognises which of two header layouts an export uses and maps its columns to positions.
 * recogniseColumns normalises the header names, picks the first layout whose required names are
 * all present, and has locate record where each known column stands. The reader can then look
 * fields up by Column and pass kept() on to skip the rest.
 */
#include "evidence/export_columns.h"

#include "evidence/export_reader.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/valid_text.h"

namespace quillbank::evidence {

const char* const kUnknownExportColumnsMessage =
    "transaction export columns not recognised: a RevenueCat transactions export needs rc_original_app_user_id, "
    "store and store_transaction_id; a plain export needs platform, app_user_id and transaction_id";

namespace {

// The text must be in lower case, because header names are lowered before they are compared.
struct Name {
  const char* text;
  Column column;
  bool required;
};

constexpr Name kRevenueCat[] = {
    {"rc_original_app_user_id", Column::appUserId, true},
    {"store", Column::store, true},
    {"store_transaction_id", Column::transactionId, true},
    {"original_store_transaction_id", Column::originalTransactionId, false},
    {"product_identifier", Column::productId, false},
    {"is_sandbox", Column::sandbox, false},
    {"is_auto_renewable", Column::autoRenewable, false},
    {"start_time", Column::startTime, false},
};

// A developer's own list: the purchase CSV's words where they exist, and a start time to order by.
constexpr Name kPlain[] = {
    {"platform", Column::store, true},
    {"app_user_id", Column::appUserId, true},
    {"transaction_id", Column::transactionId, true},
    {"original_transaction_id", Column::originalTransactionId, false},
    {"product_id", Column::productId, false},
    {"product_type", Column::productType, false},
    {"environment", Column::environment, false},
    {"start_time", Column::startTime, false},
};

template <size_t N>
bool hasRequired(const Name (&layout)[N], const std::vector<std::string>& names) {
  for (const Name& name : layout) {
    if (!name.required) continue;
    bool found = false;
    for (const auto& n : names) found = found || n == name.text;
    if (!found) return false;
  }
  return true;
}

template <size_t N>
ExportColumns locate(const Name (&layout)[N], const std::vector<std::string>& names, bool revenueCat) {
  ExportColumns columns;
  columns.revenueCat = revenueCat;
  columns.fieldCount = names.size();
  // Every column starts as absent; the test for duplicates below relies on it, and optional
  // columns missing from the header stay that way.
  columns.field.fill(kAbsent);
  for (size_t i = 0; i < names.size(); ++i) {
    for (const Name& name : layout) {
      if (names[i] != name.text) continue;
      size_t& field = columns.field[static_cast<size_t>(name.column)];
      // Only names of the layout are checked; an unknown column may repeat and is ignored.
      if (field != kAbsent) platform::fail("transaction export header names %s more than once", name.text);
      field = i;
    }
  }
  return columns;
}

}  // namespace

// For the header platform,notes,app_user_id,transaction_id this gives true, false, true, true.
std::vector<bool> ExportColumns::kept() const {
  std::vector<bool> keep(fieldCount, false);
  for (size_t f : field) {
    if (f != kAbsent) keep[f] = true;
  }
  return keep;
}

ExportColumns recogniseColumns(const std::vector<std::string_view>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (std::string_view field : fields) names.push_back(platform::asciiLower(platform::trimView(field)));
  // The order matters: a header that satisfies both layouts is read as RevenueCat's.
  if (hasRequired(kRevenueCat, names)) return locate(kRevenueCat, names, true);
  if (hasRequired(kPlain, names)) return locate(kPlain, names, false);
  throw platform::Error(kUnknownExportColumnsMessage);
}

}  // namespace quillbank::evidence
