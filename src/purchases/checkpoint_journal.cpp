#include "purchases/checkpoint_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/line_reader.h"

namespace quillbank::purchases {

namespace {

using platform::appendJSONString;
using platform::fail;
using platform::FileDescriptor;
using platform::LineReader;

const char* kNotNew = "checkpoint must be a new writable file, or an existing file with --resume";
const char* kNotResumable = "resume checkpoint must be an existing regular private file up to 32 MiB (chmod 600)";
const char* kOtherInputs = "checkpoint belongs to a different file, API origin, or app secret; use the original inputs";
const char* kInvalidRecord = "checkpoint contains an invalid record";

std::string headerLine(int version, const std::string& fileDigest, const std::string& api,
                       const std::string& keyDigest) {
  std::string line = "{\"version\":" + std::to_string(version) + ",\"file_digest\":";
  appendJSONString(line, fileDigest);
  line += ",\"api\":";
  appendJSONString(line, api);
  line += ",\"key_digest\":";
  appendJSONString(line, keyDigest);
  line += "}\n";
  return line;
}

std::string progressLine(const PurchaseRow& row, const std::string& eventID) {
  std::string line = "{\"row\":" + std::to_string(row.number) + ",\"digest\":";
  appendJSONString(line, row.digest);
  line += ",\"event_id\":";
  appendJSONString(line, eventID);
  line += "}\n";
  return line;
}

bool isResumable(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size <= kMaxResumedCheckpointBytes;
}

void openForResume(const std::string& path, FileDescriptor& file) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !isResumable(info)) fail(kNotResumable);
  file.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) fail(kNotNew);
  // Checked again on what was opened, in case the name was replaced in between.
  if (::fstat(file.get(), &info) != 0 || !isResumable(info)) fail(kNotResumable);
}

// Creates the checkpoint exclusively and writes its header with one write, then syncs it. When the
// header cannot be written the file stays on disk: it holds no progress, and keeping it avoids
// removing a file we may not own.
void createNew(const std::string& path, const std::string& header, FileDescriptor& file) {
  file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) fail(kNotNew);
  if (!platform::writeOnce(file.get(), header) || ::fsync(file.get()) != 0) fail("could not initialize checkpoint");
}

// Compares the header line with the expected bindings, field by field: a member that is missing or
// of another type differs.
CheckpointMismatch compareHeader(std::string_view line, int version, const std::string& fileDigest,
                                 const std::string& api, const std::string& keyDigest) {
  CheckpointMismatch mismatch;
  platform::Json header;
  try {
    header = platform::parseJSON(line);
  } catch (const std::exception&) {
  }
  if (!header.is_object()) {
    mismatch.unreadable = true;
    return mismatch;
  }
  auto differs = [&](const char* key, const std::string& expected, std::string* recorded = nullptr) {
    auto member = header.find(key);
    if (member == header.end() || !member->is_string()) return true;
    if (member->get_ref<const std::string&>() == expected) return false;
    if (recorded) *recorded = member->get<std::string>();
    return true;
  };
  long long gotVersion = 0;
  try {
    platform::readInt(header, "version", gotVersion);
  } catch (const std::exception&) {
  }
  mismatch.version = gotVersion != version;
  mismatch.fileDigest = differs("file_digest", fileDigest);
  mismatch.api = differs("api", api, &mismatch.recordedAPI);
  mismatch.keyDigest = differs("key_digest", keyDigest);
  return mismatch;
}

bool differs(const CheckpointMismatch& mismatch) {
  return mismatch.unreadable || mismatch.version || mismatch.fileDigest || mismatch.api || mismatch.keyDigest;
}

struct Progress {
  long long row = 0;
  std::string digest;
  std::string eventID;
};

bool parseProgress(std::string_view line, Progress& progress) {
  try {
    auto record = platform::parseJSON(line);
    if (!record.is_object()) return false;
    platform::readInt(record, "row", progress.row);
    platform::readString(record, "digest", progress.digest);
    platform::readString(record, "event_id", progress.eventID);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

struct Replayed {
  size_t good = 0;     // length of the header and the complete lines
  size_t remains = 0;  // bytes after the last LF, left by an interrupted append
};

// Reads back a resumed checkpoint into `completed`.
Replayed replay(int fd, int version, const std::string& fileDigest, const std::string& api,
                const std::string& keyDigest, const std::vector<PurchaseRow>& rows,
                std::unordered_map<std::string, std::string>& completed) {
  // A line of the bounded length at most in memory, however long the lines of the file are.
  LineReader reader(fd, kMaxLineBytes, 4096, static_cast<size_t>(kMaxResumedCheckpointBytes));
  std::string line;
  auto status = reader.next(line);
  if (status == LineReader::Status::failed) fail(kInvalidRecord);
  CheckpointMismatch mismatch;
  if (status == LineReader::Status::line) {
    mismatch = compareHeader(line, version, fileDigest, api, keyDigest);
  } else {
    mismatch.unreadable = true;
  }
  if (differs(mismatch)) {
    // Whether removing the checkpoint would lose a record: only a complete line is one, as on
    // resume (the remains of an interrupted append are cut off and sent again).
    auto next = status == LineReader::Status::end ? status : reader.next(line);
    mismatch.noRecords = next == LineReader::Status::end;
    throw CheckpointMismatchError(std::move(mismatch));
  }
  Replayed replayed{line.size() + 1, 0};

  std::unordered_map<int64_t, std::string_view> digestOfRow;
  for (const auto& row : rows) digestOfRow.emplace(row.number, row.digest);

  while ((status = reader.next(line)) == LineReader::Status::line) {
    Progress progress;
    bool matches = parseProgress(line, progress);
    if (matches) {
      auto known = digestOfRow.find(progress.row);
      std::string_view expected = known == digestOfRow.end() ? std::string_view() : known->second;
      matches = expected == progress.digest && validEventID(progress.eventID);
    }
    if (!matches) fail("checkpoint record does not match this purchase file");
    completed[progress.digest] = progress.eventID;
    replayed.good += line.size() + 1;
  }
  if (status != LineReader::Status::end) fail(kInvalidRecord);
  replayed.remains = reader.remains();
  return replayed;
}

}  // namespace

PurchaseJournal::PurchaseJournal()
    : commit_(platform::GroupCommit::Write::oneCall,
              "could not persist the checkpoint; stop and resume after checking disk space",
              "could not sync the checkpoint; this record may be retried when resuming") {}

CheckpointMismatchError::CheckpointMismatchError(CheckpointMismatch mismatch)
    : platform::Error(kOtherInputs), mismatch_(std::move(mismatch)) {}

bool validEventID(std::string_view text) {
  static constexpr std::string_view kMax = "9223372036854775807";  // 2^63 - 1
  if (text.empty() || text.size() > kMax.size() || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text.size() < kMax.size() || text <= kMax;
}

std::unique_ptr<PurchaseJournal> openPurchaseJournal(const std::string& path, int version,
                                                     const std::string& fileDigest, const std::string& api,
                                                     const std::string& keyDigest, const std::vector<PurchaseRow>& rows,
                                                     bool resume) {
  // Until it is returned, the checkpoint's destructor closes the file and removes the lock on failure.
  auto journal = std::make_unique<PurchaseJournal>();
  if (!journal->lock_.acquire(path + ".lock", false)) {
    fail(
        "checkpoint is busy or cannot be locked; use a separate path, or remove its .lock only after confirming "
        "no import is running");
  }
  if (!resume) {
    createNew(path, headerLine(version, fileDigest, api, keyDigest), journal->file_);
    try {
      platform::fsyncDirectoryOf(path);  // the new name survives a power loss too
    } catch (const std::exception&) {
      // Best effort: the file itself is synced, and each append syncs it again.
    }
    return journal;
  }

  openForResume(path, journal->file_);
  int fd = journal->file_.get();
  auto replayed = replay(fd, version, fileDigest, api, keyDigest, rows, journal->completed);
  // The remains of an interrupted append are cut off unread; that record is sent again.
  if (replayed.remains > 0 && ::ftruncate(fd, static_cast<off_t>(replayed.good)) != 0) {
    fail("could not recover the interrupted checkpoint append");
  }
  if (::lseek(fd, 0, SEEK_END) < 0) fail("could not resume the checkpoint");
  return journal;
}

void PurchaseJournal::append(const std::string& eventID, const PurchaseRow& row) {
  commit_.append(file_.get(), progressLine(row, eventID), [&] { completed[std::string(row.digest)] = eventID; });
}

void PurchaseJournal::close() {
  file_.close();
  lock_.release();
}

}  // namespace quillbank::purchases
