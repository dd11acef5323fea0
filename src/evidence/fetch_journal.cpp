/*
 * Keeps the progress of an evidence fetch as a file of JSON lines, a header followed by one record
 * per line, mirrored in memory. FetchJournal::open takes the lock before it touches the file, then
 * either creates the file or checks its header and replays its records through insert. append
 * writes a line through the group commit, whose callback passes the record to the same insert, so
 * replayed and new records follow the same rules. records_ holds the lineages and index_ their
 * positions, and the two must change together. A run ends with close, which keeps the file, or
 * finish, which removes it.
 */
#include "evidence/fetch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/json.h"
#include "platform/line_reader.h"
#include "platform/new_private_file.h"

namespace quillbank::evidence {

namespace {

using platform::appendJSONString;
using platform::fail;
using platform::FileDescriptor;
using platform::Json;
using platform::LineReader;

// parseRecord finds an outcome's name through this list. An outcome that append may write has to
// be in it, or the journal counts as damaged on resume.
constexpr Outcome kOutcomes[] = {Outcome::fetched, Outcome::notFound, Outcome::invalidID, Outcome::otherApp,
                                 Outcome::productMismatch};
// Searched in the same way. The unknown type is written as an empty string and must be listed to
// be read back.
constexpr ProductType kProductTypes[] = {ProductType::unknown, ProductType::subscription, ProductType::oneTimeProduct};

// The leading letter keeps the stores apart: ID 123 becomes "a123" for Apple and "g123" for
// Google, so equal IDs of the two never collide.
std::string recordKey(Store store, std::string_view fetchID) {
  std::string key(1, store == Store::apple ? 'a' : 'g');
  key += fetchID;
  return key;
}

std::string headerLine(const JournalBinding& binding) {
  std::string line = "{\"version\":" + std::to_string(kFetchJournalVersion) + ",\"export_digest\":";
  appendJSONString(line, binding.exportDigest);
  line += ",\"bundle_id\":";
  appendJSONString(line, binding.bundleID);
  line += ",\"package_name\":";
  appendJSONString(line, binding.packageName);
  // The line feed marks the line as complete. Values go through JSON escaping, so a line feed
  // inside one cannot end the line early.
  line += "}\n";
  return line;
}

std::string recordLine(const FetchRecord& record) {
  std::string line;
  line.reserve(record.payload.size() + record.appUserID.size() + record.fetchID.size() + 128);
  line = "{\"row\":" + std::to_string(record.exportRow) + ",\"store\":\"";
  line += storeName(record.store);
  line += "\",\"id\":";
  appendJSONString(line, record.fetchID);
  line += ",\"outcome\":\"";
  line += outcomeName(record.outcome);
  line += '"';
  // parseRecord refuses evidence without a payload and a payload without evidence, so the member
  // is written for fetched records only.
  if (record.outcome == Outcome::fetched) {
    line += ",\"payload\":";
    appendJSONString(line, record.payload);
  }
  line += ",\"app_user_id\":";
  appendJSONString(line, record.appUserID);
  line += ",\"product_type\":\"";
  line += productTypeName(record.productType);
  line += "\"}\n";
  return line;
}

// What a line of the journal may hold: whatever append writes, and nothing it would refuse.
bool isWhole(const FetchRecord& record) {
  bool evidence = record.outcome == Outcome::fetched;
  return record.exportRow > 0 && !record.fetchID.empty() && !record.appUserID.empty() &&
         evidence == !record.payload.empty();
}

// The string member `key`, or nullptr when it is missing or no string.
const std::string* text(const Json& object, const char* key) {
  // The pointer is into `object` and is valid only as long as that lives unchanged.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Expects a fresh `record`: a missing payload member leaves the field as it was, and isWhole then
// judges it. On false the record may be partly filled and must not be used.
bool parseRecord(std::string_view line, FetchRecord& record) {
  Json json;
  try {
    json = platform::parseJSON(line);
  } catch (const std::exception&) {
    return false;
  }
  if (!json.is_object()) return false;
  auto row = json.find("row");
  if (row == json.end() || !row->is_number_integer()) return false;
  record.exportRow = row->get<int64_t>();
  const std::string* store = text(json, "store");
  const std::string* id = text(json, "id");
  const std::string* outcome = text(json, "outcome");
  const std::string* user = text(json, "app_user_id");
  const std::string* type = text(json, "product_type");
  if (!store || !id || !outcome || !user || !type) return false;
  if (*store == "apple") {
    record.store = Store::apple;
  } else if (*store == "google") {
    record.store = Store::google;
  } else {
    return false;
  }
  auto outcomeFound = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                   [&](Outcome candidate) { return outcomeName(candidate) == *outcome; });
  auto typeFound = std::find_if(std::begin(kProductTypes), std::end(kProductTypes),
                                [&](ProductType candidate) { return productTypeName(candidate) == *type; });
  if (outcomeFound == std::end(kOutcomes) || typeFound == std::end(kProductTypes)) return false;
  record.outcome = *outcomeFound;
  record.productType = *typeFound;
  auto payload = json.find("payload");
  if (payload != json.end()) {
    if (!payload->is_string()) return false;
    record.payload = payload->get<std::string>();
  }
  record.fetchID = *id;
  record.appUserID = *user;
  return isWhole(record);
}

JournalMismatch compareHeader(std::string_view line, const JournalBinding& binding) {
  JournalMismatch mismatch;
  Json header;
  try {
    // A header that does not parse leaves `header` null, which the object test below reports as
    // unreadable.
    header = platform::parseJSON(line);
  } catch (const std::exception&) {
  }
  if (!header.is_object()) {
    mismatch.unreadable = true;
    return mismatch;
  }
  // A missing member or one that is no string counts as different, but only a string that differs
  // is copied to `recorded`.
  auto differs = [&](const char* key, const std::string& expected, std::string* recorded = nullptr) {
    const std::string* found = text(header, key);
    if (!found) return true;
    if (*found == expected) return false;
    if (recorded) *recorded = *found;
    return true;
  };
  auto version = header.find("version");
  mismatch.version =
      version == header.end() || !version->is_number_integer() || version->get<int64_t>() != kFetchJournalVersion;
  // All the bindings are compared, without stopping at the first difference, so that the message
  // can name each one.
  mismatch.exportDigest = differs("export_digest", binding.exportDigest);
  mismatch.bundleID = differs("bundle_id", binding.bundleID, &mismatch.recordedBundleID);
  mismatch.packageName = differs("package_name", binding.packageName, &mismatch.recordedPackageName);
  return mismatch;
}

bool differs(const JournalMismatch& m) {
  return m.unreadable || m.version || m.exportDigest || m.bundleID || m.packageName;
}

// Call it only for a mismatch that differs() confirms, or the list of names stays empty. An
// unreadable header or another version is reported alone, ahead of the bindings.
std::string mismatchMessage(const std::string& path, const JournalMismatch& m) {
  if (m.unreadable) return path + " has no readable header; it is not the progress of an evidence fetch";
  if (m.version) return path + " was written in another format version and cannot be resumed";
  std::vector<const char*> names;
  if (m.exportDigest) names.push_back("export");
  if (m.bundleID) names.push_back("bundle ID");
  if (m.packageName) names.push_back("package name");
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", those between with commas: all three give "export,
    // bundle ID and package name".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return path + " was started for a different " + list + "; resume with the original export and app";
}

bool isResumable(const struct stat& info) { return S_ISREG(info.st_mode); }

void openForResume(const std::string& path, FileDescriptor& file) {
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a regular
  // file.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) fail("%s does not exist: there is no fetch to resume; start without --resume", path);
    fail("could not open %s: %s", path, std::strerror(errno));
  }
  if (!isResumable(info)) fail("%s must be a regular file to be resumed, not a link or a directory", path);
  // Opened for writing too, since the resume may cut the file and then appends to it. O_NOFOLLOW
  // makes the open fail if a link has taken the name since the check.
  file.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) fail("could not open %s: %s", path, std::strerror(errno));
  // Checked again on what was opened, in case the name was replaced in between.
  if (::fstat(file.get(), &info) != 0 || !isResumable(info)) {
    fail("%s must be a regular file to be resumed, not a link or a directory", path);
  }
}

// Creates the journal with its header, under its name only once the header is on disk: a run
// killed while creating it leaves either no journal or one that resumes.
void createNew(const std::string& path, const JournalBinding& binding, FileDescriptor& file) {
  const char* exists = "%s already exists: continue it with --resume, or remove it to start over";
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) fail(exists, path);
  // Only ENOENT shows that the name is free; after any other error it is unknown whether a journal
  // exists.
  if (errno != ENOENT) fail("could not check %s: %s", path, std::strerror(errno));
  std::string header = headerLine(binding);
  try {
    file = platform::placeNewPrivateFile(path, [&](int fd) {
      if (!platform::writeFully(fd, header)) throw platform::systemError("write", path, errno);
    });
  } catch (const platform::Error& e) {
    // The name can be taken between the check above and the placing of the file, and that case
    // gets the same message.
    if (e.is(platform::ErrorKind::notCreated)) fail(exists, path);
    throw platform::wrap("could not create " + path, e);
  }
}

}  // namespace

// The base class is initialised first, so the message is made from `mismatch` before it is moved
// into the member.
JournalMismatchError::JournalMismatchError(const std::string& path, JournalMismatch mismatch)
    : platform::Error(mismatchMessage(path, mismatch)), mismatch_(std::move(mismatch)) {}

std::string partialPath(const std::string& output) { return output + ".partial"; }

std::unique_ptr<FetchJournal> FetchJournal::open(const std::string& output, const JournalBinding& binding,
                                                 bool resume) {
  // Until it is returned, the journal's destructor closes the file and removes the lock on failure.
  auto journal = std::make_unique<FetchJournal>();
  std::string path = partialPath(output);
  journal->path_ = path;
  journal->commit_ = std::make_unique<platform::GroupCommit>(
      platform::GroupCommit::Write::fully, "could not write to " + path + "; stop and resume after checking disk space",
      "could not sync " + path + "; the lineages fetched since its last sync are fetched again on resume");
  // Taken before the journal is looked at, so that two runs cannot both create it, or one cut a
  // line the other is still writing.
  if (!journal->lock_.acquire(path + ".lock", false)) {
    fail("%s is in use by another run or cannot be locked; remove %s.lock only after confirming that no run uses it",
         path, path);
  }
  if (!resume) {
    createNew(path, binding, journal->file_);
    return journal;
  }

  openForResume(path, journal->file_);
  int fd = journal->file_.get();
  // A line of the bounded length at most in memory, however long the lines of the file are.
  LineReader reader(fd, kMaxJournalLineBytes, 64u << 10);
  std::string line;
  auto status = reader.next(line);
  if (status == LineReader::Status::failed) fail("could not read %s: %s", path, std::strerror(errno));
  JournalMismatch mismatch;
  if (status == LineReader::Status::line) {
    mismatch = compareHeader(line, binding);
  } else {
    // An empty file, a header without its line feed and an overlong first line all end here.
    mismatch.unreadable = true;
  }
  if (differs(mismatch)) {
    // Only a complete line is a record, as on resume: the remains of an append are cut off.
    auto next = status == LineReader::Status::end ? status : reader.next(line);
    // Any further line, even an overlong one, or a failed read leaves this false, so the journal
    // is reported as free of records only when the end was reached.
    mismatch.noRecords = next == LineReader::Status::end;
    throw JournalMismatchError(path, std::move(mismatch));
  }
  // The 1 is for the line feed that the reader strips. A header of 150 bytes and records of 300
  // and 400 give 151 + 301 + 401 = 853, the length to which an interrupted append is cut back.
  size_t good = line.size() + 1;  // the header and the complete lines after it
  int64_t number = 1;
  while ((status = reader.next(line)) != LineReader::Status::end) {
    ++number;
    if (status == LineReader::Status::failed) fail("could not read %s: %s", path, std::strerror(errno));
    FetchRecord record;
    if (status == LineReader::Status::tooLong || !parseRecord(line, record)) {
      fail("%s has a damaged record on line %d; it is not repaired, so that no recorded evidence is lost", path,
           number);
    }
    journal->insert(std::move(record));
    good += line.size() + 1;
  }
  // The remains of an interrupted append are cut off unread, and the cut is synced before any line
  // is written behind it; that lineage is fetched again.
  if (reader.remains() > 0) {
    if (::ftruncate(fd, static_cast<off_t>(good)) != 0 || ::fsync(fd) != 0) {
      fail("could not cut the interrupted last record from %s: %s", path, std::strerror(errno));
    }
    journal->cutLastLine_ = true;
  }
  // The file is not opened with O_APPEND, and a cut does not move the offset. If 943 bytes were
  // read and the file cut to 853, writing at the old offset would leave 90 zero bytes before the
  // next record.
  if (::lseek(fd, 0, SEEK_END) < 0) fail("could not resume %s: %s", path, std::strerror(errno));
  return journal;
}

void FetchJournal::append(FetchRecord record) {
  if (!isWhole(record)) fail("an incomplete fetch record cannot be recorded in %s", path_);
  std::string line = recordLine(record);
  // Measured on the finished line, as escaping can make it longer than its values. It is the same
  // bound the reader applies on resume, so a line that passes can be read back.
  if (line.size() > kMaxJournalLineBytes) fail("a fetched record is too long to be recorded in %s", path_);
  // insert takes no lock of its own, so concurrent appends depend on the commit running these
  // callbacks one at a time.
  commit_->append(file_.get(), line, [&] { insert(std::move(record)); });
}

void FetchJournal::insert(FetchRecord record) {
  // The position offered is the one push_back fills next: the third lineage gets 2. A known
  // lineage keeps its position and has its record replaced, so the other positions stay right and
  // the latest record wins.
  auto [found, added] = index_.try_emplace(recordKey(record.store, record.fetchID), records_.size());
  if (added) {
    records_.push_back(std::move(record));
  } else {
    records_[found->second] = std::move(record);
  }
}

const FetchRecord* FetchJournal::find(Store store, std::string_view fetchID) const {
  auto found = index_.find(recordKey(store, fetchID));
  // The pointer is into records_, so it may dangle after the next insert, which can move the
  // vector's elements.
  return found == index_.end() ? nullptr : &records_[found->second];
}

void FetchJournal::close() {
  // The file goes before the lock, so that another run cannot get in while this one still has it
  // open. The destructor calls this as well, also after finish.
  file_.close();
  lock_.release();
}

void FetchJournal::finish() {
  // Only while holding the lock: once it is released, the journal may be another run's.
  if (!lock_.held()) return;
  file_.close();
  ::unlink(path_.c_str());
  try {
    // Syncing the directory makes the removal itself durable, and it is done while the lock still
    // keeps other runs away.
    platform::fsyncDirectoryOf(path_);
  } catch (const std::exception&) {
    // The outputs are in place; should the journal reappear after a power loss, a resume stops at
    // the outputs it finds, which are never replaced.
  }
  lock_.release();
}

}  // namespace quillbank::evidence
