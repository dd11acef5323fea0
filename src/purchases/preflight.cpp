#include "purchases/preflight.h"

#include <array>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/error.h"
#include "platform/text.h"
#include "purchases/apple_jws.h"
#include "purchases/csv_reader.h"
#include "purchases/digest.h"
#include "purchases/text_rules.h"

namespace quillbank::purchases {

namespace {

using platform::fail;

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

// Hashes the whole file on a second thread while the records are checked; a large file's digest
// would otherwise cost as much as the rest of the preflight.
class FileDigest {
 public:
  explicit FileDigest(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < (1u << 20)) return;  // not worth a thread
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread available: hash on the caller's thread in get().
    }
  }
  ~FileDigest() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  std::string get() {
    if (!worker_.joinable()) return hashBytes(bytes_);
    worker_.join();
    if (error_) std::rethrow_exception(error_);
    return digest_;
  }

 private:
  void run() {
    try {
      Sha256 hasher;
      constexpr size_t chunk = 1u << 20;
      for (size_t pos = 0; pos < bytes_.size(); pos += chunk) {
        if (stop_) return;
        hasher.update(bytes_.substr(pos, chunk));
      }
      digest_ = hasher.finish();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::string_view bytes_;
  std::atomic<bool> stop_{false};
  std::string digest_;
  std::exception_ptr error_;
  std::thread worker_;
};

// The checks of one record and the tables that span records.
class RecordChecker {
 public:
  explicit RecordChecker(const Positions& positions) : positions_(positions) {}

  Preflight result;

  void add(const std::vector<std::string>& fields, int64_t number) {
    PurchaseRow row;
    row.Number = number;
    auto& submission = row.Submission;
    std::string_view rawAppUserID = fields[positions_[appUserIDColumn]];
    submission.Platform = trimView(fields[positions_[platformColumn]]);
    submission.AppUserID = trimView(rawAppUserID);
    submission.StorePayload = trimView(fields[positions_[storePayloadColumn]]);
    if (positions_[productTypeColumn] >= 0) {
      submission.ProductType = trimView(fields[positions_[productTypeColumn]]);
    }

    if (!validText(submission.AppUserID, kMaxAppUserIDBytes) ||
        !validText(submission.StorePayload, kMaxStorePayloadBytes)) {
      fail("row %d: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required", number);
    }
    if (rawAppUserID != submission.AppUserID) {
      fail("row %d: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten",
           number);
    }

    std::vector<std::string> keys;
    keys.push_back(submission.Platform + ":" + hashBytes(submission.StorePayload));
    if (submission.Platform == "apple") {
      addAppleKeys(submission, number, keys);
      submission.ProductType.clear();
      ++result.apple;
    } else if (submission.Platform == "google") {
      if (submission.ProductType != "subscription" && submission.ProductType != "one_time_product") {
        fail("row %d: Google product_type must be subscription or one_time_product", number);
      }
      ++result.google;
    } else {
      fail("row %d: platform must be apple or google", number);
    }

    registerOwnership(keys, submission.AppUserID, number);

    encodeSubmission(submission, json_);
    row.Digest = hashBytes(json_);
    if (!digests_.insert(row.Digest).second) ++result.duplicates;
    result.rows.push_back(std::move(row));
  }

 private:
  static void addAppleKeys(const PurchaseSubmission& submission, int64_t number, std::vector<std::string>& keys) {
    if (!hasJWSShape(submission.StorePayload)) {
      fail("row %d: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported",
           number);
    }
    auto transaction = readAppleTransaction(submission.StorePayload);
    if (!transaction) {
      fail("row %d: Apple signed transaction structure is invalid; the server still verifies its signature", number);
    }
    auto scoped = [&](const std::string& id) {
      std::string bytes = transaction->bundleId;
      bytes += '\0';
      bytes += id;
      return hashBytes(bytes);
    };
    keys.push_back("apple-transaction:" + scoped(transaction->transactionId));
    if (!transaction->originalTransactionId.empty()) {
      keys.push_back("apple-original:" + scoped(transaction->originalTransactionId));
    }
  }

  // One purchase (a token, a transaction, a subscription lineage) belongs to one App User ID.
  void registerOwnership(const std::vector<std::string>& keys, const std::string& appUserID, int64_t number) {
    for (const auto& key : keys) {
      auto [entry, added] = owners_.try_emplace(key, appUserID);
      if (!added && entry->second != appUserID) {
        fail("row %d: the same purchase is assigned to different App User IDs; resolve identity ownership before "
             "importing",
             number);
      }
    }
  }

  Positions positions_;
  std::unordered_map<std::string, std::string> owners_;
  std::unordered_set<std::string> digests_;
  std::string json_;  // reused encoding buffer
};

}  // namespace

Preflight parsePurchases(std::string_view input) {
  if (input.empty() || input.size() > kMaxPurchaseFileBytes) {
    fail("purchase CSV must be nonempty and at most 64 MiB");
  }
  FileDigest fileDigest(input);

  std::string_view data = input;
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  CsvReader reader(data);
  RecordChecker checker(readHeader(reader));

  std::vector<std::string> fields;
  int64_t number = 0;
  while (true) {
    auto status = reader.next(fields, number);
    if (status == CsvReader::Result::end) break;
    if (status == CsvReader::Result::fault) {
      fail("invalid CSV record after record %d", checker.result.rows.size() + 1);
    }
    if (checker.result.rows.size() >= kMaxPurchaseRecords) {
      fail("purchase CSV exceeds 20,000 records; split it into separate files");
    }
    checker.add(fields, number);
  }
  if (checker.result.rows.empty()) fail("purchase CSV contains no purchase records");

  Preflight result = std::move(checker.result);
  result.fileDigest = fileDigest.get();
  return result;
}

}  // namespace quillbank::purchases
