#include "purchases/preflight.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/csv_reader.h"
#include "platform/error.h"
#include "purchases/hashing_thread.h"
#include "purchases/ownership.h"
#include "purchases/purchase_columns.h"
#include "purchases/row_check.h"
#include "purchases/row_faults.h"

namespace quillbank::purchases {

namespace {

using platform::CsvReader;
using platform::fail;

// From this size on, the file digest and the row digests are computed on a second thread.
constexpr size_t kParallelFrom = 1u << 20;

void checkSize(size_t size) {
  if (size == 0 || size > kMaxPurchaseFileBytes) fail("purchase CSV must be nonempty and at most 64 MiB");
}

// The first pass over the records, in file order: every check that needs no other row. A row that
// fails is kept out of the rows (so it claims no purchase in the ownership check) and the pass goes
// on; a fault of the file itself ends it. Every fault is reported only after the ownership check,
// which may find an earlier one.
struct RecordPass {
  RowKeys keys;  // beside the rows
  RowFaults rowFaults;
  std::optional<platform::Error> fault;  // the one that ended the pass

  void run(std::string_view input, Preflight& result, RowTexts& texts, FileDigest& digest, RowHasher& hasher,
           bool parallel) {
    auto& rows = result.rows;
    AppleTransaction transaction;
    try {
      CsvReader reader(input);
      ColumnPositions positions = readColumns(reader);
      std::vector<std::string> fields;
      int64_t number = 0;
      size_t records = 0;  // read so far, failed ones included: where the file stands
      while (true) {
        auto status = reader.next(fields, number);
        if (status == CsvReader::Result::end) break;
        if (status == CsvReader::Result::fault) fail("invalid CSV record after record %d", records + 1);
        if (records >= kMaxPurchaseRecords) fail("purchase CSV exceeds 20,000 records; split it into separate files");
        ++records;
        // The record's texts are written over its own bytes, which the file digest must have passed.
        digest.reach(reader.offset());
        AppleKeys appleKeys;
        bool isApple = false;
        try {
          rows.push_back(checkRecord(positions, fields, number, texts, transaction, appleKeys, isApple));
        } catch (const platform::Error& error) {
          rowFaults.add(number, error.what());
          continue;
        }
        keys.apple.push_back(appleKeys);
        keys.isApple.push_back(isApple);
        keys.payloadHash.push_back(payloadHash(rows.back().submission.storePayload));
        if (parallel) hasher.publish(rows.size());
      }
    } catch (const platform::Error& error) {
      fault = error;
    }
  }
};

Preflight parseInPlace(platform::PageBuffer& file, size_t length) {
  std::string_view input(file.data(), length);
  // Large files are hashed on a second thread: the file digest, then the row digests while the
  // records are still being read. The checks still report the fault that comes first in the file.
  bool parallel = length >= kParallelFrom;
  Preflight result;
  RecordPass pass;
  RowHasher hasher;
  if (parallel) {
    // Room for every row a file may have, so that rows never move while the helper hashes them.
    result.rows.reserve(kMaxPurchaseRecords);
    pass.keys.reserve(kMaxPurchaseRecords);
    hasher.attach(result.rows.data());
  }
  FileDigest digest(input);
  Background helper(parallel, [&] {
    while (digest.step()) {
    }
    hasher.work(parallel);
  });
  RowTexts texts(file);
  {
    // However the reading ends, the helper learns that no more rows will come.
    struct FinishOnExit {
      RowHasher& hasher;
      ~FinishOnExit() { hasher.finish(); }
    } finishOnExit{hasher};
    pass.run(input, result, texts, digest, hasher, parallel);
  }
  if (!parallel) {
    hasher.attach(result.rows.data());
    hasher.publish(result.rows.size());
  }
  hasher.work(false);
  helper.join();
  result.fileDigest = digest.finish();
  if (!pass.fault && pass.rowFaults.empty() && result.rows.empty()) {
    pass.fault = platform::Error("purchase CSV contains no purchase records");
  }

  // Second pass, in file order: ownership and duplicates.
  RowFaults ownerFaults;
  checkOwnership(result, pass.keys, ownerFaults);
  if (pass.fault || !pass.rowFaults.empty() || !ownerFaults.empty()) {
    throw preflightError(pass.rowFaults, ownerFaults, pass.fault);
  }
  file.wipe(texts.size(), length);
  result.storage = std::move(file);
  return result;
}

}  // namespace

Preflight parsePurchases(std::string_view input) {
  checkSize(input.size());
  platform::PageBuffer file(input.size());
  std::memcpy(file.data(), input.data(), input.size());
  return parsePurchases(file, input.size());
}

Preflight parsePurchases(platform::PageBuffer& file, size_t length) {
  try {
    checkSize(length);
    return parseInPlace(file, length);
  } catch (...) {
    file.wipe(0, length);
    throw;
  }
}

}  // namespace quillbank::purchases
