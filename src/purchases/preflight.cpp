#include "purchases/preflight.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/csv_reader.h"
#include "platform/error.h"
#include "purchases/hashing_thread.h"
#include "purchases/ownership.h"
#include "purchases/purchase_columns.h"
#include "purchases/row_check.h"

namespace quillbank::purchases {

namespace {

using platform::CsvReader;
using platform::fail;

// From this size on, the file digest and the row digests are computed on a second thread.
constexpr size_t kParallelFrom = 1u << 20;
// The input is handed back in steps of this size at least: the memory held twice, as input and as
// the rows' copies, stays within a few of them.
constexpr size_t kInputDoneStep = 4u << 20;

// This class hands on the bytes reading has finished with, once the file digest has passed them
// too; when the digest lags behind, the reading thread takes its next steps itself rather than
// hold more memory.
class InputRelease {
 public:
  InputRelease(FileDigest& digest, const InputDone& done) : digest_(digest), done_(done) {}

  void reached(size_t offset) {
    if (!done_ || offset < given_ + kInputDoneStep) return;
    while (digest_.hashed() < offset && digest_.tryStep()) {
    }
    // A helper held up (by a busy machine) must not let the memory held twice grow without end.
    while (offset > digest_.hashed() + 2 * kInputDoneStep && digest_.step()) {
    }
    size_t upTo = std::min(offset, digest_.hashed());
    if (upTo <= given_) return;
    done_(upTo);
    given_ = upTo;
  }

 private:
  FileDigest& digest_;
  const InputDone& done_;
  size_t given_ = 0;
};

// The first pass over the records, in file order: every check that needs no other row. The first
// fault ends it but is reported only after the rows before it have passed the ownership check.
struct RecordPass {
  RowKeys keys;  // beside the rows
  std::optional<platform::Error> fault;

  void run(std::string_view input, Preflight& result, RowHasher& hasher, bool parallel, InputRelease& release) {
    auto& rows = result.rows;
    RowTexts texts(result.storage);
    AppleTransaction transaction;
    try {
      std::string_view data = input;
      if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
      size_t skipped = input.size() - data.size();
      CsvReader reader(data);
      ColumnPositions positions = readColumns(reader);
      std::vector<std::string> fields;
      int64_t number = 0;
      while (true) {
        auto status = reader.next(fields, number);
        if (status == CsvReader::Result::end) break;
        if (status == CsvReader::Result::fault) fail("invalid CSV record after record %d", rows.size() + 1);
        if (rows.size() >= kMaxPurchaseRecords) {
          fail("purchase CSV exceeds 20,000 records; split it into separate files");
        }
        AppleKeys appleKeys;
        bool isApple = false;
        rows.push_back(checkRecord(positions, fields, number, texts, transaction, appleKeys, isApple));
        keys.apple.push_back(appleKeys);
        keys.isApple.push_back(isApple);
        keys.payloadHash.push_back(payloadHash(rows.back().Submission.StorePayload));
        if (parallel) hasher.publish(rows.size());
        release.reached(skipped + reader.offset());
      }
    } catch (const platform::Error& error) {
      fault = error;
    }
  }
};

}  // namespace

Preflight parsePurchases(std::string_view input) { return parsePurchases(input, InputDone()); }

Preflight parsePurchases(std::string_view input, const InputDone& done) {
  if (input.empty() || input.size() > kMaxPurchaseFileBytes) {
    fail("purchase CSV must be nonempty and at most 64 MiB");
  }
  // Large files are hashed on a second thread: the file digest, then the row digests while the
  // records are still being read. The checks still report the fault that comes first in the file.
  bool parallel = input.size() >= kParallelFrom;
  Preflight result;
  result.storage = platform::PageBuffer(input.size());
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
  {
    // However the reading ends, the helper learns that no more rows will come.
    struct FinishOnExit {
      RowHasher& hasher;
      ~FinishOnExit() { hasher.finish(); }
    } finishOnExit{hasher};
    InputRelease release(digest, done);
    pass.run(input, result, hasher, parallel, release);
  }
  if (!parallel) {
    hasher.attach(result.rows.data());
    hasher.publish(result.rows.size());
  }
  hasher.work(false);
  helper.join();
  result.fileDigest = digest.finish();
  if (!pass.fault && result.rows.empty()) pass.fault = platform::Error("purchase CSV contains no purchase records");

  // Second pass, in file order: ownership and duplicates.
  checkOwnership(result, pass.keys);
  if (pass.fault) throw *pass.fault;
  return result;
}

}  // namespace quillbank::purchases
