#pragma once
// Reading a transaction export, RevenueCat's or a plain one, as a stream: each accepted row is handed
// to a consumer as it is read, so memory does not grow with the file.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/export_row.h"
#include "platform/context.h"
#include "platform/gzip_reader.h"

namespace quillbank::evidence {

enum class ExportLayout {
  revenueCat,  // RevenueCat's transactions export, any of its versions
  plain,       // platform, app_user_id, transaction_id and optional columns
};

// The bounds an export is held to as it is read; tests make them small.
struct ExportLimits {
  uint64_t maxBytes = uint64_t{4} << 30;  // after inflation
  int64_t maxRows = 10'000'000;           // data records
  size_t maxRecordBytes = 1 << 20;        // one record, as written
  size_t maxListedRowErrors = 100;        // the rest are counted only
  size_t maxStoreNames = 32;              // distinct skipped stores counted by name
};

// The error of a header that is neither layout's.
extern const char* const kUnknownExportColumnsMessage;
// The name under which skipped rows of stores beyond ExportLimits::maxStoreNames (or with names no
// report should show: longer than 64 bytes, or not valid text) are counted.
extern const char* const kOtherStores;

// This record is a row that was not read: the line it begins on and why, in words that never quote
// the row's values.
struct RowError {
  int64_t line = 0;
  std::string reason;
};

// This record is what reading an export found besides the rows handed on.
struct ExportSummary {
  ExportLayout layout = ExportLayout::plain;
  char delimiter = ',';
  bool compressed = false;
  std::string digest;                     // SHA-256 of the inflated bytes (a byte-order mark included), 64 hex digits
  uint64_t bytes = 0;                     // inflated
  int64_t rows = 0;                       // data records read
  int64_t appleRows = 0, googleRows = 0;  // rows handed on
  std::map<std::string, int64_t> skippedRows;  // rows of other stores, per store as written
  int64_t rowErrorCount = 0;
  std::vector<RowError> rowErrors;  // the first ExportLimits::maxListedRowErrors, in file order
};

// Receives each accepted row; the row's texts are valid during the call only. It may throw to stop.
using RowConsumer = std::function<void(const ExportRow& row)>;

// Reads the export from `source` (gzip or plain), hands each accepted row to `consume` in file
// order, and returns the summary. A row that lacks a needed value, or has a malformed one, is a row
// error and reading goes on. Throws platform::Error, ending the read, for: a header that is neither
// layout's (kUnknownExportColumnsMessage), no header, a layout column named twice, the limits on
// bytes and rows, a truncated or corrupt gzip stream, a failed read, and `context` ending.
ExportSummary readExport(platform::ByteSource source, const RowConsumer& consume, const ExportLimits& limits = {},
                         const platform::Context* context = nullptr);

}  // namespace quillbank::evidence
