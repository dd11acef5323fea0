#include "purchases/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/json.h"

namespace quillbank::purchases {

namespace {

using platform::fail;

// Writes `data` with one write call; false unless all of it was written.
bool writeOnce(int fd, const std::string& data) {
  ssize_t written;
  do {
    written = ::write(fd, data.data(), data.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(data.size());
}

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
  std::string line = "{\"row\":" + std::to_string(row.Number) + ",\"digest\":";
  appendJSONString(line, row.Digest);
  line += ",\"event_id\":";
  appendJSONString(line, eventID);
  line += "}\n";
  return line;
}

// This class owns the pieces of a journal while it is being opened: on a failure the lock file is
// removed and the checkpoint closed.
class Opening {
 public:
  explicit Opening(std::string lockPath) : lock(std::move(lockPath)) {}
  ~Opening() {
    if (fd >= 0) ::close(fd);
    if (!lock.empty()) ::unlink(lock.c_str());
  }
  std::unique_ptr<PurchaseJournal> finish() {
    auto journal = std::make_unique<PurchaseJournal>(fd, lock);
    fd = -1;
    lock.clear();
    return journal;
  }

  std::string lock;
  int fd = -1;
};

void takeLock(const std::string& lockPath) {
  int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail("checkpoint is busy or cannot be locked; use a separate path, or remove its .lock only after confirming "
         "no import is running");
  }
  ::close(fd);
}

const char* kNotNew = "checkpoint must be a new writable file, or an existing file with --resume";

int openForResume(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxResumedCheckpointBytes) {
    fail("resume checkpoint must be an existing regular private file up to 32 MiB (chmod 600)");
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(kNotNew);
  // Checked again on what was opened, in case the name was replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxResumedCheckpointBytes) {
    ::close(fd);
    fail("resume checkpoint must be an existing regular private file up to 32 MiB (chmod 600)");
  }
  return fd;
}

int createExclusive(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Writes the header with one write and syncs it.
void initialize(int fd, const std::string& header) {
  if (!writeOnce(fd, header) || ::fsync(fd) != 0) fail("could not initialize checkpoint");
}

// Creates the checkpoint exclusively and writes its header. When the header cannot be written the
// file stays on disk: it holds no progress, and keeping it avoids removing a file we may not own.
int createNew(const std::string& path, const std::string& header) {
  int fd = createExclusive(path);
  if (fd < 0) fail(kNotNew);
  try {
    initialize(fd, header);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

// Reads the whole checkpoint, never more than its size limit plus one byte.
bool readAll(int fd, std::string& content) {
  content.clear();
  char buffer[4096];
  while (content.size() <= static_cast<size_t>(kMaxResumedCheckpointBytes)) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
  }
  return false;  // grew past the limit while being read
}

bool headerMatches(std::string_view line, int version, const std::string& fileDigest, const std::string& api,
                   const std::string& keyDigest) {
  try {
    auto header = platform::parseJSON(line);
    if (!header.is_object()) return false;
    long long gotVersion = 0;
    std::string gotFile, gotAPI, gotKey;
    platform::readInt(header, "version", gotVersion);
    platform::readString(header, "file_digest", gotFile);
    platform::readString(header, "api", gotAPI);
    platform::readString(header, "key_digest", gotKey);
    return gotVersion == version && gotFile == fileDigest && gotAPI == api && gotKey == keyDigest;
  } catch (const std::exception&) {
    return false;
  }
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
  size_t good = 0;   // length of the header and the complete lines
  size_t total = 0;  // length of the file; more than `good` after an interrupted append
};

// Reads back a resumed checkpoint into `completed`.
Replayed replay(int fd, int version, const std::string& fileDigest, const std::string& api,
              const std::string& keyDigest, const std::vector<PurchaseRow>& rows,
              std::unordered_map<std::string, std::string>& completed) {
  std::string content;
  if (!readAll(fd, content)) fail("checkpoint contains an invalid record");
  std::string_view text = content;

  size_t end = text.find('\n');
  if (end == std::string_view::npos || !headerMatches(text.substr(0, end), version, fileDigest, api, keyDigest)) {
    fail("checkpoint belongs to a different file, API origin, or app secret; use the original inputs");
  }
  size_t good = end + 1;

  std::unordered_map<int64_t, std::string_view> digestOfRow;
  for (const auto& row : rows) digestOfRow.emplace(row.Number, row.Digest);

  while (true) {
    end = text.find('\n', good);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(good, end - good);
    if (line.size() + 1 > kMaxProgressLineBytes) fail("checkpoint contains an invalid record");
    Progress progress;
    bool matches = parseProgress(line, progress);
    if (matches) {
      auto known = digestOfRow.find(progress.row);
      std::string_view expected = known == digestOfRow.end() ? std::string_view() : known->second;
      matches = expected == progress.digest && validEventID(progress.eventID);
    }
    if (!matches) fail("checkpoint record does not match this purchase file");
    completed[progress.digest] = progress.eventID;
    good = end + 1;
  }
  return {good, text.size()};
}

}  // namespace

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
                                                     const std::string& keyDigest,
                                                     const std::vector<PurchaseRow>& rows, bool resume) {
  std::string lockPath = path + ".lock";
  takeLock(lockPath);
  Opening opening(lockPath);
  if (!resume) {
    opening.fd = createNew(path, headerLine(version, fileDigest, api, keyDigest));
    try {
      platform::fsyncDirectoryOf(path);  // the new name survives a power loss too
    } catch (const std::exception&) {
      // Best effort: the file itself is synced, and each append syncs it again.
    }
    return opening.finish();
  }

  opening.fd = openForResume(path);
  std::unordered_map<std::string, std::string> completed;
  auto replayed = replay(opening.fd, version, fileDigest, api, keyDigest, rows, completed);
  // The remains of an interrupted append are cut off unread; that record is sent again.
  if (replayed.total > replayed.good && ::ftruncate(opening.fd, static_cast<off_t>(replayed.good)) != 0) {
    fail("could not recover the interrupted checkpoint append");
  }
  if (::lseek(opening.fd, 0, SEEK_END) < 0) fail("could not resume the checkpoint");
  auto journal = opening.finish();
  journal->completed = std::move(completed);
  return journal;
}

void PurchaseJournal::append(const std::string& eventID, const PurchaseRow& row) {
  if (!writeOnce(fd_, progressLine(row, eventID))) {
    fail("could not persist the checkpoint; stop and resume after checking disk space");
  }
  if (::fsync(fd_) != 0) fail("could not sync the checkpoint; this record may be retried when resuming");
  completed[row.Digest] = eventID;
}

void PurchaseJournal::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!lock_.empty()) {
    ::unlink(lock_.c_str());
    lock_.clear();
  }
}

}  // namespace quillbank::purchases
