#pragma once
// The checkpoint journal: a private JSON-lines file in which every purchase the service accepted
// is recorded as soon as it is accepted, so that an import can resume without sending it again.
// It holds no receipts, tokens or App User IDs; its header binds it to one input file, one API
// origin and one app secret by their digests. A ".lock" file beside it keeps a second import off.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_commit.h"
#include "purchases/preflight.h"

namespace quillbank::purchases {

constexpr int kCheckpointVersion = 1;
constexpr size_t kMaxLineBytes = 4096;  // every line, the header too; LF included
constexpr int64_t kMaxResumedCheckpointBytes = 32 << 20;

// True for the decimal text of an integer from 1 to 2^63 - 1 in canonical form (digits only, no
// sign, no leading zero).
bool validEventID(std::string_view text);

// What a resume refused for other inputs found in the checkpoint's header, so that the refusal can
// say what to change. Only names and the recorded API origin: never a digest's counterpart.
struct CheckpointMismatch {
  bool unreadable = false;  // no complete header line that reads as one
  bool version = false;
  bool fileDigest = false;
  bool api = false;
  bool keyDigest = false;
  std::string recordedAPI;  // the header's API origin, when it is a text and differs
  bool noRecords = false;   // no complete line after the header: no accepted row would be lost

  bool operator==(const CheckpointMismatch&) const = default;
};

// The refusal of a checkpoint made for another file, API origin or app secret: the fixed message,
// with what differed as data.
class CheckpointMismatchError : public platform::Error {
 public:
  explicit CheckpointMismatchError(CheckpointMismatch mismatch);
  const CheckpointMismatch& mismatch() const { return mismatch_; }

 private:
  CheckpointMismatch mismatch_;
};

class PurchaseJournal;

// Opens a new checkpoint (without `resume` the file must not exist yet) or resumes an existing one,
// whose header must carry these version and digests and this API origin, and whose progress
// lines must match `rows`. Throws platform::Error (CheckpointMismatchError for a header made for
// other inputs); a failed open leaves no lock behind.
std::unique_ptr<PurchaseJournal> openPurchaseJournal(const std::string& path, int version,
                                                     const std::string& fileDigest, const std::string& api,
                                                     const std::string& keyDigest, const std::vector<PurchaseRow>& rows,
                                                     bool resume);

// This class is an open checkpoint journal, positioned at its end, holding its lock file. Several
// threads may append at once: the lines are written one at a time, and one sync covers every line
// written before it began (group commit), so that no append returns before its line is durable.
class PurchaseJournal {
 public:
  PurchaseJournal();
  ~PurchaseJournal() { close(); }
  PurchaseJournal(const PurchaseJournal&) = delete;
  PurchaseJournal& operator=(const PurchaseJournal&) = delete;

  // Records `row` as accepted with `eventID`: one write, a sync that covers it, and only then
  // `completed`. After a failed write or sync every later append fails with the same error, so that
  // nothing is written behind a line that may be cut short or lost.
  void append(const std::string& eventID, const PurchaseRow& row);
  // Closes the file and removes the lock; faults of either are ignored. No append may be running.
  void close();

  // Row digest to event ID, for every record accepted so far. Read it only while no append runs.
  std::unordered_map<std::string, std::string> completed;

 private:
  friend std::unique_ptr<PurchaseJournal> openPurchaseJournal(const std::string&, int, const std::string&,
                                                              const std::string&, const std::string&,
                                                              const std::vector<PurchaseRow>&, bool);
  // Declared first so that it goes last: the file is closed before its lock is removed.
  platform::LockFile lock_;
  platform::FileDescriptor file_;
  platform::GroupCommit commit_;
};

}  // namespace quillbank::purchases
