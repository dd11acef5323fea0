// Fuzzes the transaction export reader and the lineage table behind it: any input must end in a
// summary or in one error, never in a crash or a hang, and what is handed on must obey the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "evidence/export_reader.h"
#include "evidence/lineages.h"
#include "platform/crypto.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace quillbank::evidence;
  // Small limits, so that the fuzzer reaches them, and odd fill sizes for the chunk boundaries.
  ExportLimits limits;
  limits.maxBytes = 1 << 20;
  limits.maxRows = 1000;
  limits.maxRecordBytes = 512;
  limits.maxListedRowErrors = 5;
  limits.maxStoreNames = 3;
  LineageTable lineages(4);
  int64_t lastLine = 1;
  try {
    ExportSummary summary = readExport(
        quillbank::platform::memorySource(input, 1 + size % 7),
        [&](const ExportRow& row) {
          if (row.line <= lastLine) std::abort();  // rows come in file order, after the header
          lastLine = row.line;
          if (row.appUserId.empty() || row.transactionId.empty()) std::abort();
          lineages.add(row);
        },
        limits);
    if (summary.appleRows + summary.googleRows + summary.rowErrorCount > summary.rows) std::abort();
    if (summary.rowErrors.size() > limits.maxListedRowErrors || summary.skippedRows.size() > limits.maxStoreNames + 1) {
      std::abort();
    }
    if (!summary.compressed && summary.digest != quillbank::platform::sha256Hex(input)) std::abort();
    if (lineages.count(Store::apple) + lineages.count(Store::google) != static_cast<int64_t>(lineages.size())) {
      std::abort();
    }
    for (size_t i = 0; i < lineages.size(); ++i) {
      Lineage lineage = lineages.at(i);
      if (lineage.key.empty() || lineage.fetchId.empty() || lineage.appUserId.empty()) std::abort();
    }
  } catch (const quillbank::platform::Error& e) {
    std::string_view message = e.what();
    if (message.empty() || message.size() > 300) std::abort();
  }
  return 0;
}
