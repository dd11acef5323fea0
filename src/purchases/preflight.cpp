#include "purchases/preflight.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/crypto.h"
#include "platform/csv_reader.h"
#include "platform/valid_text.h"
#include "purchases/submission_check.h"

namespace quillbank::purchases {

namespace {

using platform::CsvReader;
using platform::Digest;
using platform::fail;
using platform::trimView;

enum Column { platformColumn, productIDColumn, appUserIDColumn, productTypeColumn, storePayloadColumn, columnCount };

// The canonical column for a header field already lower-cased and trimmed, or -1.
int canonicalColumn(std::string_view name) {
  if (name == "platform") return platformColumn;
  if (name == "product_id") return productIDColumn;
  if (name == "app_user_id" || name == "user_id") return appUserIDColumn;
  if (name == "product_type") return productTypeColumn;
  if (name == "store_payload" || name == "token" || name == "receipt" || name == "purchase_token" ||
      name == "signed_transaction") {
    return storePayloadColumn;
  }
  return -1;
}

using Positions = std::array<int, columnCount>;

Positions readHeader(CsvReader& reader) {
  std::vector<std::string> fields;
  int64_t line = 0;
  if (reader.next(fields, line) != CsvReader::Result::record) {
    fail("could not read the purchase CSV header");
  }
  Positions positions;
  positions.fill(-1);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string lowered = platform::toLower(fields[i]);
    int column = canonicalColumn(trimView(lowered));
    if (column < 0) {
      fail("unsupported purchase column %d; use quillbank migrate purchases --template", i + 1);
    }
    if (positions[column] >= 0) fail("duplicate purchase CSV column");
    positions[column] = static_cast<int>(i);
  }
  if (positions[platformColumn] < 0) fail("purchase CSV is missing %s", "platform");
  if (positions[appUserIDColumn] < 0) fail("purchase CSV is missing %s", "app_user_id");
  if (positions[storePayloadColumn] < 0) fail("purchase CSV is missing %s", "store_payload");
  return positions;
}

// Runs a task on a second thread when the input is large enough to gain from it, else at once
// on the caller's thread. `get` waits for it and passes on its exception.
class Background {
 public:
  Background(bool parallel, std::function<void()> task) : task_(std::move(task)) {
    if (parallel) {
      try {
        worker_ = std::thread([this] { run(); });
        return;
      } catch (const std::system_error&) {
        // No thread available: run it here.
      }
    }
    run();
  }
  ~Background() {
    if (worker_.joinable()) worker_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void get() {
    if (worker_.joinable()) worker_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void run() {
    try {
      task_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::function<void()> task_;
  std::exception_ptr error_;
  std::thread worker_;
};

// An Apple identity key: the kind stands for its text prefix ("apple-transaction:" or
// "apple-original:") and the digest for the hexadecimal digits that follow it.
struct IdentityKey {
  enum Kind : unsigned char { appleTransaction, appleOriginal };
  Kind kind;
  Digest digest;
  bool operator==(const IdentityKey&) const = default;
};

struct IdentityKeyHash {
  size_t operator()(const IdentityKey& key) const {
    size_t value;
    std::memcpy(&value, key.digest.data(), sizeof value);  // already uniformly distributed
    return value ^ key.kind;
  }
};

struct DigestHash {
  size_t operator()(const Digest& digest) const {
    size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

// What the ownership check needs of one row besides its payload: the Apple transaction keys.
struct AppleKeys {
  Digest transaction{};
  std::optional<Digest> original;
};

Digest scopedDigest(const std::string& bundleId, const std::string& id) {
  std::string bytes = bundleId;
  bytes += '\0';
  bytes += id;
  return platform::digestBytes(bytes);
}

// The checks of one record that need no other record (everything but ownership and duplicates).
PurchaseRow checkRecord(const Positions& positions, const std::vector<std::string>& fields, int64_t number,
                        AppleKeys& apple, bool& isApple) {
  PurchaseRow row;
  row.Number = number;
  auto& submission = row.Submission;
  std::string_view rawAppUserID = fields[positions[appUserIDColumn]];
  submission.Platform = trimView(fields[positions[platformColumn]]);
  submission.AppUserID = trimView(rawAppUserID);
  submission.StorePayload = trimView(fields[positions[storePayloadColumn]]);
  if (positions[productTypeColumn] >= 0) submission.ProductType = trimView(fields[positions[productTypeColumn]]);

  std::optional<AppleTransaction> transaction;
  SubmissionFault fault = checkSubmission(submission, transaction);
  if (fault == SubmissionFault::missingText) fail("row %d: %s", number, submissionFaultText(fault));
  if (rawAppUserID != submission.AppUserID) {
    fail("row %d: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten",
         number);
  }
  // The service, not this structure check, verifies an Apple signature: say so where it fails.
  if (fault == SubmissionFault::appleInvalid) {
    fail("row %d: %s; the server still verifies its signature", number, submissionFaultText(fault));
  }
  if (fault != SubmissionFault::none) fail("row %d: %s", number, submissionFaultText(fault));

  isApple = submission.Platform == "apple";
  if (isApple) {
    apple.transaction = scopedDigest(transaction->bundleId, transaction->transactionId);
    if (!transaction->originalTransactionId.empty()) {
      apple.original = scopedDigest(transaction->bundleId, transaction->originalTransactionId);
    }
    submission.ProductType.clear();
  }
  return row;
}

// Hands out the rows to hash, in chunks, to the reading thread and a helper, while the rows are
// still being read: rows up to `published` are complete and never move (their storage is reserved
// in advance), and `done` says that no more will come.
class RowHasher {
 public:
  // Where the rows are; set before any row is published.
  void attach(PurchaseRow* rows) { rows_ = rows; }

  void publish(size_t count) { published_.store(count, std::memory_order_release); }
  void finish() { done_.store(true, std::memory_order_release); }

  // Hashes rows until all are done; with `waitForMore`, also waits for rows still being read.
  void work(bool waitForMore) {
    std::string json;
    while (true) {
      bool done = done_.load(std::memory_order_acquire);
      size_t available = published_.load(std::memory_order_acquire);
      size_t start = next_.load();
      if (start >= available) {
        if (done || !waitForMore) return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      size_t end = std::min(start + kChunk, available);
      if (!next_.compare_exchange_weak(start, end)) continue;
      for (size_t i = start; i < end; ++i) {
        encodeSubmission(rows_[i].Submission, json);
        rows_[i].Digest = platform::sha256Hex(json);
      }
    }
  }

 private:
  static constexpr size_t kChunk = 32;
  PurchaseRow* rows_ = nullptr;
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  std::atomic<bool> done_{false};
};

}  // namespace

Preflight parsePurchases(std::string_view input) {
  if (input.empty() || input.size() > kMaxPurchaseFileBytes) {
    fail("purchase CSV must be nonempty and at most 64 MiB");
  }
  // Large files are hashed on a second thread: the file digest, then the row digests while the
  // records are still being read. The checks still report the fault that comes first in the file.
  bool parallel = input.size() >= (1u << 20);
  Preflight result;
  auto& rows = result.rows;
  RowHasher hasher;
  if (parallel) {
    // Room for every row a file may have, so that rows never move while the helper hashes them.
    rows.reserve(kMaxPurchaseRecords);
    hasher.attach(rows.data());
  }
  Background helper(parallel, [&] {
    result.fileDigest = platform::sha256Hex(input);
    hasher.work(parallel);
  });
  // However the reading ends, the helper learns that no more rows will come.
  struct FinishOnExit {
    RowHasher& hasher;
    ~FinishOnExit() { hasher.finish(); }
  } finishOnExit{hasher};

  // First pass, in file order: every check that needs no other row. The first fault ends it but is
  // reported only after the rows before it have passed the ownership check.
  std::vector<AppleKeys> appleKeys;
  std::vector<bool> apple;
  std::optional<platform::Error> fault;
  try {
    std::string_view data = input;
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    CsvReader reader(data);
    Positions positions = readHeader(reader);
    std::vector<std::string> fields;
    int64_t number = 0;
    while (true) {
      auto status = reader.next(fields, number);
      if (status == CsvReader::Result::end) break;
      if (status == CsvReader::Result::fault) fail("invalid CSV record after record %d", rows.size() + 1);
      if (rows.size() >= kMaxPurchaseRecords) fail("purchase CSV exceeds 20,000 records; split it into separate files");
      AppleKeys keys;
      bool isApple = false;
      rows.push_back(checkRecord(positions, fields, number, keys, isApple));
      appleKeys.push_back(keys);
      apple.push_back(isApple);
      if (parallel) hasher.publish(rows.size());
    }
  } catch (const platform::Error& error) {
    fault = error;
  }
  if (!parallel) {
    hasher.attach(rows.data());
    hasher.publish(rows.size());
  }
  hasher.finish();
  hasher.work(false);
  helper.get();
  if (!fault && rows.empty()) fault = platform::Error("purchase CSV contains no purchase records");

  // Second pass, in file order: one purchase (a token, a transaction, a subscription lineage)
  // belongs to one App User ID; identical rows are counted. A store payload is its own identity
  // key: the table compares the payloads themselves, which finds the same rows as comparing their
  // digests would, without hashing every payload once more.
  std::unordered_map<std::string_view, size_t> payloadOwners[2];  // Google, Apple
  std::unordered_map<IdentityKey, size_t, IdentityKeyHash> transactionOwners;
  std::unordered_set<std::string> digests;
  payloadOwners[0].reserve(rows.size() / 2);
  payloadOwners[1].reserve(rows.size() / 2);
  transactionOwners.reserve(rows.size());
  digests.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& appUserID = rows[i].Submission.AppUserID;
    auto claim = [&](auto& owners, const auto& key) {
      auto [owner, added] = owners.try_emplace(key, i);
      if (!added && rows[owner->second].Submission.AppUserID != appUserID) {
        fail("row %d: the same purchase is assigned to different App User IDs; resolve identity ownership before "
             "importing",
             rows[i].Number);
      }
    };
    claim(payloadOwners[apple[i] ? 1 : 0], std::string_view(rows[i].Submission.StorePayload));
    if (apple[i]) {
      claim(transactionOwners, IdentityKey{IdentityKey::appleTransaction, appleKeys[i].transaction});
      if (appleKeys[i].original) claim(transactionOwners, IdentityKey{IdentityKey::appleOriginal, *appleKeys[i].original});
    }
    if (!digests.insert(rows[i].Digest).second) ++result.duplicates;
    ++(apple[i] ? result.apple : result.google);
  }
  if (fault) throw *fault;
  return result;
}

}  // namespace quillbank::purchases
