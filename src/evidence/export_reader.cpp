/*
 * Streams a transaction export from its byte source to a consumer, one record at a time.
 * readExport feeds a gzip reader into a CSV stream through a callback that also counts, limits and
 * hashes the inflated bytes. It then recognises the header and has RowReader turn each further
 * record into a row, a row error or a skipped store's count. The callback and RowReader share one
 * summary and update different parts of it. The header has to come first, since it decides the
 * layout and field positions. Rows reach the consumer before the rest is checked, so a later throw
 * does not take them back.
 */
#include "evidence/export_reader.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "evidence/csv_stream.h"
#include "evidence/export_columns.h"
#include "evidence/start_time.h"
#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/valid_text.h"

namespace quillbank::evidence {

const char* const kOtherStores = "other";

std::string_view storeName(Store store) { return store == Store::apple ? "apple" : "google"; }

std::string_view productTypeName(ProductType type) {
  switch (type) {
    case ProductType::subscription:
      return "subscription";
    case ProductType::oneTimeProduct:
      return "one_time_product";
    case ProductType::unknown:
      break;
  }
  return "";
}

namespace {

constexpr size_t kMaxAppUserIdBytes = 512;  // as the purchase CSV allows
constexpr size_t kMaxIdBytes = 256;
constexpr size_t kMaxProductIdBytes = 512;
constexpr size_t kMaxStoreNameBytes = 64;

// "4 GiB", "1 MiB" or a number of bytes: how a limit reads in a message.
std::string sizeText(uint64_t bytes) {
  // Units are used only for exact multiples, so a limit is never rounded in a message: 1536 MiB is
  // no whole number of GiB and stays "1536 MiB".
  if (bytes >= (uint64_t{1} << 30) && bytes % (uint64_t{1} << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// 10000000 as "10,000,000".
std::string groupedDigits(int64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: of the eight in
    // 10000000, six remain at i = 2 and three at i = 5. A minus sign would be counted as a digit,
    // so the value must not be negative.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

[[noreturn]] void gzipFailed(const platform::GzipReader& reader) {
  switch (reader.fault()) {
    case platform::GzipFault::truncated:
      throw platform::Error("transaction export is truncated: its gzip stream ends early");
    case platform::GzipFault::corrupt:
      throw platform::Error("transaction export is not valid gzip data");
    default:
      throw platform::Error(std::string("could not read the transaction export: ") + std::strerror(reader.error()));
  }
}

// An Apple transaction ID or a Google order ID: printable ASCII without spaces, as both stores
// write them, so that it can go into a URL and a report as it is.
bool validId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // under the first test, as positive ones under the second.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// true, false, t or f in any case; nothing for an empty value; false in `valid` for anything else.
std::optional<bool> readFlag(std::string_view text, bool& valid) {
  valid = true;
  if (text.empty()) return std::nullopt;
  if (platform::equalsIgnoringASCIICase(text, "true") || platform::equalsIgnoringASCIICase(text, "t")) return true;
  if (platform::equalsIgnoringASCIICase(text, "false") || platform::equalsIgnoringASCIICase(text, "f")) return false;
  valid = false;
  return std::nullopt;
}

// This class turns the records of one export into rows, row errors and counts.
class RowReader {
 public:
  // Keeps references only, so the columns, limits and summary must outlive the reader.
  RowReader(const ExportColumns& columns, const ExportLimits& limits, ExportSummary& summary)
      : columns_(columns), limits_(limits), summary_(summary) {}

  // The row of the record `stream` holds, or nothing when it is a row error or another store's.
  const ExportRow* read(const CsvStream& stream) {
    stream_ = &stream;
    // The row is reset for each record so that no value carries over from the one before. The
    // pointer handed back is to this same row_, so it holds good only until the next call.
    row_ = ExportRow{};
    // Set before the checks, because reject takes the line of a row error from here.
    row_.line = stream.line();
    switch (stream.fault()) {
      case RecordFault::none:
        break;
      case RecordFault::quoting:
        return error("a quote is misplaced (quoted fields must be enclosed whole, with inner quotes doubled)");
      case RecordFault::unclosedQuote:
        return error("a quoted field is not closed before the end of the file");
      case RecordFault::tooLong:
        return error("the record is longer than " + sizeText(limits_.maxRecordBytes));
    }
    // One delimiter too many or too few would shift values into neighbouring columns, so the count
    // must match the header's exactly.
    if (stream.fieldCount() != columns_.fieldCount) {
      return error(
          fmt::format("the record has {} fields where the header has {}", stream.fieldCount(), columns_.fieldCount));
    }
    // The store is settled first: a row of another store is counted as skipped even if its other
    // values are malformed.
    if (!readStore()) return nullptr;
    // The first check that fails ends the row, so a record yields at most one row error.
    if (!readIdentity() || !readProduct() || !readEnvironment() || !readStartTime()) return nullptr;
    (row_.store == Store::apple ? summary_.appleRows : summary_.googleRows)++;
    return &row_;
  }

 private:
  std::string_view value(Column column) const {
    size_t field = columns_[column];
    // A column the layout lacks reads like an empty field, so the checks below need no case of
    // their own for it.
    return field == kAbsent ? std::string_view() : stream_->field(field);
  }
  std::string_view trimmed(Column column) const { return platform::trimView(value(column)); }

  // Counts and lists a row error; false, for the checks to return.
  bool reject(std::string reason) {
    ++summary_.rowErrorCount;
    // Only the list is bounded, not the count: with the default limit, 250 bad rows give a
    // rowErrorCount of 250 and 100 listed reasons.
    if (summary_.rowErrors.size() < limits_.maxListedRowErrors) {
      summary_.rowErrors.push_back({row_.line, std::move(reason)});
    }
    return false;
  }
  const ExportRow* error(std::string reason) {
    reject(std::move(reason));
    return nullptr;
  }

  bool readStore() {
    std::string store = platform::asciiLower(trimmed(Column::store));
    // The plain layout knows just two platforms and treats any other as a row error, while
    // RevenueCat's names of other stores are expected and skipped.
    if (!columns_.revenueCat) {
      if (store.empty()) return reject("the platform is missing");
      if (store != "apple" && store != "google") return reject("the platform must be apple or google");
      row_.store = store == "apple" ? Store::apple : Store::google;
      return true;
    }
    if (store.empty()) return reject("the store is missing");
    if (store == "app_store" || store == "mac_app_store") {
      row_.store = Store::apple;
      return true;
    }
    if (store == "play_store") {
      row_.store = Store::google;
      return true;
    }
    // Passed on as written, not in lower case, so "Stripe" and "stripe" are counted separately.
    skip(trimmed(Column::store));
    return false;
  }

  // Every other store is counted under its name as written, within bounds: a report lists them.
  void skip(std::string_view store) {
    auto& counts = summary_.skippedRows;
    std::string name(store);
    // Once the map is full, names already in it go on counting and new ones fall under the shared
    // name. That name is not held to the bound itself, so a limit of 32 can end with 33 entries.
    if (!platform::validText(store, kMaxStoreNameBytes) ||
        (counts.size() >= limits_.maxStoreNames && !counts.contains(name))) {
      name = kOtherStores;
    }
    ++counts[name];
  }

  bool readIdentity() {
    // Taken untrimmed, unlike the other columns, because the ID is handed on exactly as written.
    // Trimming serves only to report a blank field as missing.
    std::string_view user = value(Column::appUserId);
    if (platform::trimView(user).empty()) return reject("the App User ID is missing");
    // Tested ahead of validText, which has the same bound, so that an ID of 513 bytes gets a
    // reason that names its length.
    if (user.size() > kMaxAppUserIdBytes) return reject("the App User ID is longer than 512 bytes");
    // Identities are not rewritten: one the purchase import would refuse is refused here already.
    if (!platform::validText(user, kMaxAppUserIdBytes)) {
      return reject("the App User ID has surrounding white space, a control character or invalid UTF-8");
    }
    row_.appUserId = user;
    row_.transactionId = trimmed(Column::transactionId);
    if (row_.transactionId.empty()) return reject("the transaction ID is missing");
    if (!validId(row_.transactionId)) {
      return reject("the transaction ID is not 1 to 256 printable ASCII characters without spaces");
    }
    row_.originalTransactionId = trimmed(Column::originalTransactionId);
    // An empty original ID is accepted and handed on as empty; only one that is present must be
    // well formed.
    if (!row_.originalTransactionId.empty() && !validId(row_.originalTransactionId)) {
      return reject("the original transaction ID is not 1 to 256 printable ASCII characters without spaces");
    }
    return true;
  }

  bool readProduct() {
    row_.productId = trimmed(Column::productId);
    if (!row_.productId.empty() && !platform::validText(row_.productId, kMaxProductIdBytes)) {
      return reject("the product identifier is longer than 512 bytes or holds a control character or invalid UTF-8");
    }
    if (columns_.revenueCat) {
      bool valid = true;
      std::optional<bool> renewable = readFlag(trimmed(Column::autoRenewable), valid);
      if (!valid) return reject("is_auto_renewable must be true or false");
      // An empty flag leaves the type unknown instead of guessing one: "TRUE" gives subscription,
      // "f" gives oneTimeProduct.
      if (renewable) row_.productType = *renewable ? ProductType::subscription : ProductType::oneTimeProduct;
      return true;
    }
    std::string type = platform::asciiLower(trimmed(Column::productType));
    if (type == "subscription") {
      row_.productType = ProductType::subscription;
    } else if (type == "one_time_product") {
      row_.productType = ProductType::oneTimeProduct;
    } else if (!type.empty()) {
      return reject("product_type must be subscription or one_time_product");
    }
    return true;
  }

  bool readEnvironment() {
    if (columns_.revenueCat) {
      bool valid = true;
      std::optional<bool> sandbox = readFlag(trimmed(Column::sandbox), valid);
      if (!valid) return reject("is_sandbox must be true or false");
      // As with the product type, an empty flag leaves the environment unknown.
      if (sandbox) row_.environment = *sandbox ? Environment::sandbox : Environment::production;
      return true;
    }
    std::string environment = platform::asciiLower(trimmed(Column::environment));
    if (environment == "production") {
      row_.environment = Environment::production;
    } else if (environment == "sandbox") {
      row_.environment = Environment::sandbox;
    } else if (!environment.empty()) {
      return reject("environment must be production or sandbox");
    }
    return true;
  }

  bool readStartTime() {
    std::string_view text = trimmed(Column::startTime);
    // The row keeps kUnknownTime, which orders before every real time.
    if (text.empty()) return true;
    std::optional<int64_t> time = parseStartTime(text);
    if (!time) return reject("start_time is not a date and time such as 2024-05-01 12:00:00");
    row_.startTime = *time;
    return true;
  }

  const ExportColumns& columns_;
  const ExportLimits& limits_;
  ExportSummary& summary_;
  const CsvStream* stream_ = nullptr;
  ExportRow row_;
};

}  // namespace

ExportSummary readExport(platform::ByteSource source, const RowConsumer& consume, const ExportLimits& limits,
                         const platform::Context* context) {
  ExportSummary summary;
  platform::GzipReader reader(std::move(source));
  platform::Sha256 digest;
  // The limit on bytes and the digest both apply to the inflated bytes, as the records see them.
  CsvStream stream(
      [&](char* buffer, size_t size) -> size_t {
        // Checked on every refill, so a context that has ended stops a long export between reads
        // and not only at its end.
        if (context) context->check();
        size_t n = reader.read(buffer, size);
        // The fault is raised once no more bytes come, before the zero is returned, so that a
        // broken stream cannot pass for the normal end of the export.
        if (n == 0 && reader.fault() != platform::GzipFault::none) gzipFailed(reader);
        summary.bytes += n;
        // Checked as the bytes arrive, so a small gzip file that inflates hugely is stopped within
        // one buffer of the limit, and that buffer's records are not parsed.
        if (summary.bytes > limits.maxBytes) {
          platform::fail("transaction export exceeds %s after decompression", sizeText(limits.maxBytes));
        }
        digest.update(std::string_view(buffer, n));
        return n;
      },
      limits.maxRecordBytes);
  // The byte-order mark would otherwise stick to the first column's name, which would then not be
  // recognised. It has already passed through the callback, so the digest and byte count include
  // it.
  if (stream.peek(3) == "\xEF\xBB\xBF") stream.skip(3);
  if (!stream.next()) throw platform::Error("transaction export is empty: it has no header line");
  // A faulty header ends the read, where a faulty data record is only a row error, because no row
  // can be interpreted without the columns.
  if (stream.fault() != RecordFault::none) throw platform::Error("could not read the transaction export's header line");
  std::vector<std::string_view> names;
  for (size_t i = 0; i < stream.fieldCount(); ++i) names.push_back(stream.field(i));
  // The names are views into the stream's current record, so they must be used before next() is
  // called again.
  ExportColumns columns = recogniseColumns(names);
  summary.layout = columns.revenueCat ? ExportLayout::revenueCat : ExportLayout::plain;
  summary.delimiter = stream.delimiter();
  stream.keepOnly(columns.kept());

  RowReader rows(columns, limits, summary);
  while (stream.next()) {
    // Faulty and skipped records count too, so at the end `rows` equals appleRows, googleRows,
    // rowErrorCount and all of skippedRows added up. With the default limit, record 10,000,001
    // throws.
    if (++summary.rows > limits.maxRows) {
      platform::fail("transaction export exceeds %s rows; split it into separate files", groupedDigits(limits.maxRows));
    }
    if (const ExportRow* row = rows.read(stream)) consume(*row);
  }
  summary.compressed = reader.compressed();
  // Finished only after the loop has drained the stream, so that the digest covers the whole
  // export.
  summary.digest = digest.finish();
  return summary;
}

}  // namespace quillbank::evidence
