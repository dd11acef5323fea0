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

#include "platform/files.h"
#include "purchases/preflight.h"

namespace quillbank::purchases {

constexpr int kCheckpointVersion = 1;
constexpr size_t kMaxLineBytes = 4096;  // every line, the header too; LF included
constexpr int64_t kMaxResumedCheckpointBytes = 32 << 20;

// True for the decimal text of an integer from 1 to 2^63 - 1 in canonical form (digits only, no
// sign, no leading zero).
bool validEventID(std::string_view text);

class PurchaseJournal;

// Opens a new checkpoint (without `resume` the file must not exist yet) or resumes an existing one,
// whose header must carry these version and digests and this API origin, and whose progress
// lines must match `rows`. Throws platform::Error; a failed open leaves no lock behind.
std::unique_ptr<PurchaseJournal> openPurchaseJournal(const std::string& path, int version,
                                                     const std::string& fileDigest, const std::string& api,
                                                     const std::string& keyDigest, const std::vector<PurchaseRow>& rows,
                                                     bool resume);

// This class is an open checkpoint journal, positioned at its end, holding its lock file.
class PurchaseJournal {
 public:
  PurchaseJournal() = default;
  ~PurchaseJournal() { close(); }
  PurchaseJournal(const PurchaseJournal&) = delete;
  PurchaseJournal& operator=(const PurchaseJournal&) = delete;

  // Records `row` as accepted with `eventID`: one write, one sync, and only then `completed`.
  void append(const std::string& eventID, const PurchaseRow& row);
  // Closes the file and removes the lock; faults of either are ignored.
  void close();

  // Row digest to event ID, for every record accepted so far.
  std::unordered_map<std::string, std::string> completed;

 private:
  friend std::unique_ptr<PurchaseJournal> openPurchaseJournal(const std::string&, int, const std::string&,
                                                              const std::string&, const std::string&,
                                                              const std::vector<PurchaseRow>&, bool);
  // Declared first so that it goes last: the file is closed before its lock is removed.
  platform::LockFile lock_;
  platform::FileDescriptor file_;
};

}  // namespace quillbank::purchases
