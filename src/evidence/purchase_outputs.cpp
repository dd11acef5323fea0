/*
 * Turns fetch records into CSV files in two stages: the layout is settled in memory, then the
 * files are written. writePurchaseOutputs parts fetched records from unresolved ones, sorts
 * pointers to them, has planFiles cut the purchases into slices and checks that the names are
 * free; writeFile then streams each slice through a RowWriter. The plan relies on purchaseBytes
 * predicting exactly what appendPurchase writes, so a change to one needs the same change to the
 * other. The pointers refer to the caller's records, which must not change during the call.
 */
#include "evidence/purchase_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "platform/new_private_file.h"

namespace quillbank::evidence {

namespace {

using platform::fail;

constexpr std::string_view kPurchaseHeader = "platform,app_user_id,store_payload,product_type\n";
constexpr std::string_view kUnresolvedHeader = "export_row,store,id,reason\n";
constexpr size_t kFlushBytes = 1u << 20;

std::string_view storeWord(Store store) { return store == Store::apple ? "apple" : "google"; }

// The purchase CSV's product type: always empty for Apple, whose transaction says what it is.
std::string_view productTypeField(const FetchRecord& record) {
  if (record.store == Store::apple) return "";
  return record.productType == ProductType::subscription ? "subscription" : "one_time_product";
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
bool needsQuotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

// Must agree with appendField: quoting adds two outer quotes and one byte per inner quote, so the
// 3 bytes a"b become the 6 bytes "a""b".
size_t fieldBytes(std::string_view field) {
  if (!needsQuotes(field)) return field.size();
  return field.size() + 2 + static_cast<size_t>(std::count(field.begin(), field.end(), '"'));
}

void appendField(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The bytes of a purchase row as appendPurchase writes it, LF included, without writing it.
size_t purchaseBytes(const FetchRecord& record) {
  // The 4 is three commas and the LF. The store word and product type are counted at plain size
  // because appendPurchase writes them unquoted.
  return storeWord(record.store).size() + fieldBytes(record.appUserID) + fieldBytes(record.payload) +
         productTypeField(record).size() + 4;
}

void appendPurchase(std::string& out, const FetchRecord& record) {
  out += storeWord(record.store);
  out += ',';
  appendField(out, record.appUserID);
  out += ',';
  appendField(out, record.payload);
  out += ',';
  out += productTypeField(record);
  out += '\n';
}

void appendUnresolved(std::string& out, const FetchRecord& record) {
  out += std::to_string(record.exportRow);
  out += ',';
  out += storeWord(record.store);
  out += ',';
  appendField(out, record.fetchID);
  out += ',';
  appendField(out, outcomeReason(record.outcome));
  out += '\n';
}

// "20,000": how the limits are named to the user.
std::string withSeparators(size_t number) {
  std::string digits = std::to_string(number);
  // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
  // then at 1, and becomes 1,234,567.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string bytesLimit(size_t bytes) {
  // Whole mebibytes are named as such, so 67108864 gives "64 MiB", while 1500 gives "1,500 bytes".
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return withSeparators(bytes) + " bytes";
}

// The extension's start in `path`: its final component's last ".", unless that opens the name.
size_t extensionAt(const std::string& path) {
  size_t name = path.find_last_of('/');
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = path.find_last_of('.');
  // A dot at or before the name's start is no extension: "out.d/p" has it in the directory and
  // "out/.csv" opens with it, so both give the path's full length and a suffix goes at the end.
  return dot == std::string::npos || dot <= name ? path.size() : dot;
}

// This record is a run of the sorted purchases that goes to one file.
struct Slice {
  // Indexes into the sorted purchases; `end` is exclusive.
  size_t begin = 0, end = 0;
};

// The sorted purchases cut into files: one when all fit, else whole App User IDs, in order, each
// file taking as many as fit.
std::vector<Slice> planFiles(const std::vector<const FetchRecord*>& sorted, const OutputLimits& limits) {
  std::vector<Slice> files;
  if (sorted.empty()) return files;
  size_t totalBytes = kPurchaseHeader.size();
  for (const auto* record : sorted) totalBytes += purchaseBytes(*record);
  if (sorted.size() <= limits.rows && totalBytes <= limits.bytes) return {{0, sorted.size()}};

  Slice current;
  size_t currentBytes = kPurchaseHeader.size();
  // Each pass takes the run of one App User ID, which the sort has made adjacent. With a limit of
  // 5 rows and runs of 3, 2 and 1, the first file takes 3 + 2 and the last run opens a second
  // file.
  for (size_t begin = 0; begin < sorted.size();) {
    size_t end = begin, bytes = 0;
    while (end < sorted.size() && sorted[end]->appUserID == sorted[begin]->appUserID) {
      bytes += purchaseBytes(*sorted[end++]);
    }
    std::string limit;
    // The run is measured alone, as if in a fresh file with its header. Without this check an
    // oversized run would still be placed, in a file over the limit.
    if (end - begin > limits.rows) {
      limit = withSeparators(limits.rows) + " rows";
    } else if (kPurchaseHeader.size() + bytes > limits.bytes) {
      limit = bytesLimit(limits.bytes);
    }
    if (!limit.empty()) {
      fail(
          "the purchases of one App User ID (export row %d and others) exceed the import's limit of %s per file; "
          "an App User ID's purchases are never split across files",
          sorted[begin]->exportRow, limit);
    }
    // An empty current slice is never closed, so no file without rows is planned.
    if (current.end > current.begin &&
        (current.end - current.begin + (end - begin) > limits.rows || currentBytes + bytes > limits.bytes)) {
      files.push_back(current);
      current = {begin, begin};
      currentBytes = kPurchaseHeader.size();
    }
    current.end = end;
    currentBytes += bytes;
    begin = end;
  }
  // The loop closes a slice only when the next run does not fit, so the last one is still open
  // here.
  files.push_back(current);
  return files;
}

// This class buffers a file's rows and writes them out a megabyte at a time.
class RowWriter {
 public:
  // The descriptor is borrowed and not closed here, and `path` is held by reference; both must
  // outlive the writer.
  RowWriter(int fd, const std::string& path) : fd_(fd), path_(path) {}
  // The buffer to append a row to; call rowDone() after each.
  std::string& out() { return buffer_; }
  // The size is tested after a whole row, so the buffer can pass the threshold by part of a row.
  // Rows below the threshold stay in memory until flush() is called; destruction does not write
  // them.
  void rowDone() {
    if (buffer_.size() >= kFlushBytes) flush();
  }
  void flush() {
    if (!platform::writeFully(fd_, buffer_)) throw platform::systemError("write", path_, errno);
    buffer_.clear();
  }

 private:
  int fd_;
  const std::string& path_;
  std::string buffer_;
};

const char* kExists = "%s already exists; the outputs never replace a file: move it away, or choose another --output";

// Writes one file through placeNewPrivateFile: `header`, then the rows `fill` adds.
void writeFile(const std::string& path, std::string_view header, const std::function<void(RowWriter&)>& fill) {
  try {
    platform::placeNewPrivateFile(path, [&](int fd) {
      RowWriter writer(fd, path);
      writer.out() += header;
      fill(writer);
      writer.flush();
    });
  } catch (const platform::Error& e) {
    // The name can be taken after requireFree looked, so this case gets the same message as the
    // early check.
    if (e.is(platform::ErrorKind::notCreated)) fail(kExists, path);
    throw platform::wrap("could not write " + path, e);
  }
}

// lstat does not follow links, so even a dangling symbolic link counts as taken. An error other
// than a missing path stops the run, since it leaves unknown whether the name is free.
void requireFree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) fail(kExists, path);
  if (errno != ENOENT && errno != ENOTDIR) fail("could not check %s: %s", path, std::strerror(errno));
}

}  // namespace

std::string outputPartPath(const std::string& output, int part) {
  size_t at = extensionAt(output);
  char number[16];
  // Padding keeps names in part order when sorted as text, up to part 9999: part 12 gives "-0012".
  // Larger numbers just grow wider, and the buffer has room for any int.
  std::snprintf(number, sizeof number, "-%04d", part);
  return output.substr(0, at) + number + output.substr(at);
}

std::string unresolvedPath(const std::string& output) {
  return output.substr(0, extensionAt(output)) + "-unresolved.csv";
}

PurchaseOutputs writePurchaseOutputs(const std::string& output, const std::vector<FetchRecord>& records,
                                     const OutputLimits& limits) {
  std::vector<const FetchRecord*> purchases, unresolved;
  for (const auto& record : records) {
    if (record.outcome != Outcome::fetched) {
      unresolved.push_back(&record);
    } else if (record.store == Store::google && record.productType == ProductType::unknown) {
      // Stopped here because productTypeField writes everything but a subscription as
      // one_time_product.
      fail("the Google purchase of export row %d has no product type", record.exportRow);
    } else {
      purchases.push_back(&record);
    }
  }
  // planFiles needs equal App User IDs side by side; the later keys settle the order within an ID.
  std::sort(purchases.begin(), purchases.end(), [](const FetchRecord* a, const FetchRecord* b) {
    if (a->appUserID != b->appUserID) return a->appUserID < b->appUserID;
    if (a->exportRow != b->exportRow) return a->exportRow < b->exportRow;
    return a->fetchID < b->fetchID;
  });
  std::sort(unresolved.begin(), unresolved.end(), [](const FetchRecord* a, const FetchRecord* b) {
    if (a->exportRow != b->exportRow) return a->exportRow < b->exportRow;
    if (a->store != b->store) return a->store < b->store;
    return a->fetchID < b->fetchID;
  });

  auto files = planFiles(purchases, limits);
  PurchaseOutputs result;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string path = files.size() == 1 ? output : outputPartPath(output, static_cast<int>(i + 1));
    result.purchases.push_back({path, static_cast<int64_t>(files[i].end - files[i].begin)});
  }
  if (!unresolved.empty())
    result.unresolved = OutputFile{unresolvedPath(output), static_cast<int64_t>(unresolved.size())};
  for (const auto& file : result.purchases) requireFree(file.path);
  if (result.unresolved) requireFree(result.unresolved->path);

  std::vector<std::string> written;
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      writeFile(result.purchases[i].path, kPurchaseHeader, [&](RowWriter& writer) {
        for (size_t at = files[i].begin; at < files[i].end; ++at) {
          appendPurchase(writer.out(), *purchases[at]);
          writer.rowDone();
        }
      });
      // Noted only after writeFile returns, so the cleanup below never removes a name this call
      // failed to create.
      written.push_back(result.purchases[i].path);
    }
    // Written last and not added to `written`, because no later write can fail and call for its
    // removal.
    if (result.unresolved) {
      writeFile(result.unresolved->path, kUnresolvedHeader, [&](RowWriter& writer) {
        for (const auto* record : unresolved) {
          appendUnresolved(writer.out(), *record);
          writer.rowDone();
        }
      });
    }
  } catch (...) {
    // Files of this call only: each was created new, so none is anyone else's.
    for (const auto& path : written) ::unlink(path.c_str());
    // The first error reaches the caller; a failed removal is not reported.
    throw;
  }
  return result;
}

}  // namespace quillbank::evidence
