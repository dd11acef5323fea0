#pragma once
// The purchase CSV reader and preflight: the whole file is read and checked locally (columns,
// identities, store payloads, ownership of each purchase by one App User ID) before anything is
// sent. Nothing is sent or written here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/page_buffer.h"
#include "purchases/submission.h"

namespace quillbank::purchases {

constexpr size_t kMaxPurchaseFileBytes = 64u << 20;  // 67,108,864 bytes
constexpr size_t kMaxPurchaseRecords = 20000;
constexpr size_t kMaxAppUserIDBytes = 512;
constexpr size_t kMaxStorePayloadBytes = 128u << 10;

// One accepted record.
struct PurchaseRow {
  int64_t number = 0;          // the line on which the record's first field begins (from 1)
  platform::HexDigest digest;  // SHA-256 of the row's submission JSON
  SubmissionView submission;   // its texts live in the preflight's storage
};

// The outcome of a successful preflight.
struct Preflight {
  std::string fileDigest;  // SHA-256 (hex) of the file as given (a byte-order mark included)
  std::vector<PurchaseRow> rows;
  int64_t apple = 0;
  int64_t google = 0;
  int64_t duplicates = 0;  // rows whose digest an earlier row already had
  // The rows' texts, front to back in the buffer that held the file; every other byte of it is
  // zeros. It moves with the preflight and never copies.
  platform::PageBuffer storage;
};

// At most this many rows after the first fault are listed with their problems.
constexpr size_t kListedFurtherRows = 20;

// A failed preflight. Its message is the first fault in file order. A fault of one row does not end
// the check, so the rows after it that have problems of their own come with it, and the file can be
// mended in one pass; a fault of the file itself (its header, its CSV syntax, the record limit)
// ends the check.
class PreflightError : public platform::Error {
 public:
  using platform::Error::Error;

  std::vector<std::string> furtherRows;  // "row %d: ..." after the first fault, at most kListedFurtherRows
  int64_t unlistedRows = 0;              // rows with problems after those listed
  std::string stoppedBy;                 // the file's fault that ended the check after the first one, or empty
};

// Reads and checks a whole purchase CSV. Throws PreflightError (platform::Error for the file's
// size) whose message is the first fault; no message quotes a value from the file. Keeps no state
// between calls.
Preflight parsePurchases(std::string_view input);

// The same for a file held in the first `length` bytes of `file`, without a copy: the rows' texts
// are written over the file's own bytes, behind the reading (each text is a trimmed, unquoted part
// of a field of its record) and behind the file digest. On success the buffer becomes the result's
// storage; on failure it stays with the caller. Either way, every byte of the file that is not a
// row's text is overwritten with zeros before this returns.
Preflight parsePurchases(platform::PageBuffer& file, size_t length);

}  // namespace quillbank::purchases
