#pragma once
// The fetch journal, OUTPUT.partial: the durable progress of an evidence fetch. Each lineage's
// fetched evidence or permanent outcome is recorded as soon as the store has answered, so that a
// resumed run fetches only what is missing or failed for a transient reason, and a SIGKILL loses at
// most the requests in flight. Its header binds it to one export (by the digest of its inflated
// bytes), one bundle ID and one package name. A ".lock" beside it keeps a second run off.
//
// Unlike the purchase checkpoint, this file holds the evidence itself (JWS, purchase tokens) and the
// App User IDs: the purchase CSVs are written from it after a resume, when the answers of earlier
// runs exist nowhere else. So it is created private (0600), and finish() removes it as soon as the
// outputs are written.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evidence/export_row.h"
#include "evidence/outcome.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_commit.h"

namespace quillbank::evidence {

constexpr int kFetchJournalVersion = 1;
// Every line, LF included: room for the largest store payload the purchase CSV takes (128 KiB) and
// an App User ID many times over, while a resume never holds more than one such line.
constexpr size_t kMaxJournalLineBytes = 1u << 20;

// This record is one line of the journal: a lineage as fetched, keyed by its store and fetched ID.
struct FetchRecord {
  int64_t exportRow = 0;  // the line of the lineage's newest row in the export
  Store store = Store::apple;
  std::string fetchID;  // the transaction or order ID asked for
  Outcome outcome = Outcome::fetched;
  std::string payload;  // Apple's JWS or Google's purchase token; only when fetched
  std::string appUserID;
  ProductType productType = ProductType::unknown;

  bool operator==(const FetchRecord&) const = default;
};

// What a journal is bound to. A bundle ID or package name may be empty when the export holds no
// purchase of that store.
struct JournalBinding {
  std::string exportDigest;  // SHA-256 (hex) of the export's inflated bytes
  std::string bundleID;
  std::string packageName;
};

// What made a resume refuse the journal's header, as data the command can turn into notes. The
// recorded bundle ID and package name are no secrets, and say which app the journal was for.
struct JournalMismatch {
  bool unreadable = false;  // no complete header line that reads as one
  bool version = false;
  bool exportDigest = false;
  bool bundleID = false;
  bool packageName = false;
  std::string recordedBundleID;  // the header's, when it is a text and differs
  std::string recordedPackageName;
  bool noRecords = false;  // no complete line after the header: removing the file loses nothing

  bool operator==(const JournalMismatch&) const = default;
};

// The refusal of a journal made for another export or app; the message names what differs.
class JournalMismatchError : public platform::Error {
 public:
  JournalMismatchError(const std::string& path, JournalMismatch mismatch);
  const JournalMismatch& mismatch() const { return mismatch_; }

 private:
  JournalMismatch mismatch_;
};

// OUTPUT.partial for the --output path OUTPUT.
std::string partialPath(const std::string& output);

// This class is an open fetch journal holding its lock. Several workers may append at once: each
// line is written whole, one fsync covers every line written before it began (group commit), and
// an append returns only once its line is synced.
class FetchJournal {
 public:
  // Opens OUTPUT.partial for `output`: without `resume` it must not exist and is created with its
  // header; with `resume` it must exist with this binding in its header, a cut-off last line is
  // truncated away and every complete line is read back into records(). Throws platform::Error
  // (JournalMismatchError for a header made for other inputs); a failed open leaves no lock behind.
  static std::unique_ptr<FetchJournal> open(const std::string& output, const JournalBinding& binding, bool resume);

  FetchJournal() = default;
  ~FetchJournal() { close(); }
  FetchJournal(const FetchJournal&) = delete;
  FetchJournal& operator=(const FetchJournal&) = delete;

  // Records `record` durably, then adds it to records() (a later record of the same lineage takes
  // the earlier one's place). A record that the journal could not read back (an empty ID or App User
  // ID, a payload with a permanent outcome or none with evidence, a line over the limit) is refused
  // unwritten. After a failed write or sync every later append fails with the same error, so that
  // nothing is written behind a line that may be cut short.
  void append(FetchRecord record);

  // Every lineage recorded, from earlier runs and this one (each once), and the record of a lineage
  // by its store and fetched ID. Read them only while no append runs.
  const std::vector<FetchRecord>& records() const { return records_; }
  const FetchRecord* find(Store store, std::string_view fetchID) const;
  // Whether the resume cut off the remains of an interrupted append (that lineage is fetched again).
  bool cutLastLine() const { return cutLastLine_; }
  const std::string& path() const { return path_; }

  // Closes the file and removes the lock; the journal stays for a resume. No append may be running.
  void close();
  // Once the outputs are written: closes, removes the journal, then its lock.
  void finish();

 private:
  void insert(FetchRecord record);

  std::string path_;
  // Declared before the file so that it goes after it: the file is closed before its lock goes.
  platform::LockFile lock_;
  platform::FileDescriptor file_;
  bool cutLastLine_ = false;

  std::vector<FetchRecord> records_;
  std::unordered_map<std::string, size_t> index_;  // store letter and fetched ID to position
  // Made by open(), since its errors name the path.
  std::unique_ptr<platform::GroupCommit> commit_;
};

}  // namespace quillbank::evidence
