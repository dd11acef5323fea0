#pragma once
// The outputs of an evidence fetch: the purchase CSV in `migrate purchases`' format, split into
// parts when it exceeds what one import takes, and the unresolved lineages beside it. Each file is
// created new and private and appears whole under its name; an existing file is never replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "evidence/fetch_journal.h"

namespace quillbank::evidence {

// What one purchase CSV may hold for the import to take it: data rows, and bytes of the whole file
// (its header included).
struct OutputLimits {
  size_t rows = 20000;
  size_t bytes = 64u << 20;
};

// This record is a written file and its data rows.
struct OutputFile {
  std::string path;
  int64_t rows = 0;

  bool operator==(const OutputFile&) const = default;
};

struct PurchaseOutputs {
  std::vector<OutputFile> purchases;     // none when nothing was fetched
  std::optional<OutputFile> unresolved;  // only when some lineage has a permanent outcome
};

// The name of part `part` (from 1) for --output `output`: "-0001" and so on before its extension
// ("out/p.csv" gives "out/p-0001.csv"; a name without an extension gets the number at its end).
std::string outputPartPath(const std::string& output, int part);
// "<stem>-unresolved.csv" for --output `output`.
std::string unresolvedPath(const std::string& output);

// Writes the journal's records: the fetched ones as the purchase CSV (header
// platform,app_user_id,store_payload,product_type; an Apple row's product type empty), and the
// permanent outcomes as `<stem>-unresolved.csv` (export_row,store,id,reason), in RFC 4180 quoting.
// Purchases are ordered by App User ID (byte order), then export row, then fetched ID, whatever
// order the records came in, so that the same fetch gives the same files. They go to `output` when
// they fit `limits`, else to parts filled in that order, each within the limits and holding all
// rows of an App User ID. Unresolved rows are ordered by export row. Every name is checked to be
// free before the first file is written; when any file cannot be written, those already written by
// this call are removed. Throws platform::Error (an App User ID whose rows alone exceed a limit
// names that limit).
PurchaseOutputs writePurchaseOutputs(const std::string& output, const std::vector<FetchRecord>& records,
                                     const OutputLimits& limits = {});

}  // namespace quillbank::evidence
