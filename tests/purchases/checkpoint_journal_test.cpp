#include "purchases/checkpoint_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/error.h"
#include "purchase_fixtures.h"

namespace quillbank::purchases {
namespace {

namespace fs = std::filesystem;

// All three are compared as text with the header of a resumed checkpoint; a change in one of them
// makes the checkpoint foreign.
const std::string kFile = std::string(64, 'f');
const std::string kKey = std::string(64, 'k');
const std::string kAPI = "https://api.example.test";

const char* kBusy =
    "checkpoint is busy or cannot be locked; use a separate path, or remove its .lock only after confirming no "
    "import is running";
const char* kNotNew = "checkpoint must be a new writable file, or an existing file with --resume";
const char* kNotResumable = "resume checkpoint must be an existing regular private file up to 32 MiB (chmod 600)";
const char* kOtherInputs = "checkpoint belongs to a different file, API origin, or app secret; use the original inputs";
const char* kMismatch = "checkpoint record does not match this purchase file";
const char* kInvalidRecord = "checkpoint contains an invalid record";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives each test its own directory and three rows, so no lock or checkpoint carries over. The
// rows are numbered 2, 3 and 4, with digests of 64 times a, b and c.
class CheckpointJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qb-checkpoint-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/progress.jsonl";
    for (int i = 0; i < 3; ++i) {
      PurchaseRow row;
      row.number = 2 + i;
      row.digest = platform::HexDigest(std::string(64, static_cast<char>('a' + i)));
      rows_.push_back(row);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<PurchaseJournal> open(bool resume, const std::string& file = kFile, const std::string& api = kAPI,
                                        const std::string& key = kKey) {
    return openPurchaseJournal(path_, 1, file, api, key, rows_, resume);
  }
  // Returns the refusal's message, or an empty string when the open succeeds; in that case the
  // returned journal is dropped at once and its lock goes with it. Exceptions of other types pass
  // through and fail the test.
  std::string openError(bool resume, const std::string& file = kFile, const std::string& api = kAPI,
                        const std::string& key = kKey) {
    try {
      open(resume, file, api, key);
    } catch (const platform::Error& e) {
      return e.what();
    }
    return "";
  }
  std::string header() const {
    return R"({"version":1,"file_digest":")" + kFile + R"(","api":")" + kAPI + R"(","key_digest":")" + kKey + "\"}\n";
  }
  std::string line(const PurchaseRow& row, const std::string& eventID) const {
    return R"({"row":)" + std::to_string(row.number) + R"(,"digest":")" + std::string(row.digest) +
           R"(","event_id":")" + eventID + "\"}\n";
  }
  bool locked() const { return fs::exists(path_ + ".lock"); }

  std::string dir_, path_;
  std::vector<PurchaseRow> rows_;
};

TEST_F(CheckpointJournalTest, NewCheckpointWritesHeaderAndOneLinePerAppend) {
  auto journal = open(false);
  EXPECT_TRUE(locked());
  EXPECT_EQ(fs::file_size(path_ + ".lock"), 0u);
  EXPECT_EQ(slurp(path_), header());
  EXPECT_TRUE(journal->completed.empty());

  journal->append("41", rows_[0]);
  // The largest int64 is kept in full, and rows_[1] may be left out: the file follows the order of
  // appends, not of rows.
  journal->append("9223372036854775807", rows_[2]);
  EXPECT_EQ(slurp(path_), header() + line(rows_[0], "41") + line(rows_[2], "9223372036854775807"));
  EXPECT_EQ(journal->completed.at(std::string(rows_[0].digest)), "41");

  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  journal->close();
  EXPECT_FALSE(locked());
  EXPECT_TRUE(fs::exists(path_)) << "the checkpoint is never deleted";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"progress.jsonl"});
}

TEST_F(CheckpointJournalTest, ResumeReadsCompletedRowsAndAppendsAtTheEnd) {
  // The finished rows stand out of order, which resume has to accept.
  spit(path_, header() + line(rows_[1], "7") + line(rows_[0], "8"));
  auto journal = open(true);
  EXPECT_EQ(journal->completed.size(), 2u);
  EXPECT_EQ(journal->completed.at(std::string(rows_[1].digest)), "7");
  journal->append("9", rows_[2]);
  journal.reset();
  EXPECT_FALSE(locked());
  EXPECT_EQ(slurp(path_), header() + line(rows_[1], "7") + line(rows_[0], "8") + line(rows_[2], "9"));
}

TEST_F(CheckpointJournalTest, ResumeCutsAPartialLastLine) {
  // Thirty bytes end inside the digest: 19 bytes of JSON up to its opening quote, then 11 of its
  // 64 characters.
  std::string partial = line(rows_[1], "12").substr(0, 30);
  spit(path_, header() + line(rows_[0], "11") + partial);
  auto journal = open(true);
  EXPECT_EQ(journal->completed.size(), 1u);
  EXPECT_EQ(journal->completed.count(std::string(rows_[1].digest)), 0u) << "the cut record is sent again";
  EXPECT_EQ(slurp(path_), header() + line(rows_[0], "11"));
  journal->append("13", rows_[1]);
  EXPECT_EQ(slurp(path_), header() + line(rows_[0], "11") + line(rows_[1], "13"));
}

TEST_F(CheckpointJournalTest, SecondOpenIsRefusedWhileTheFirstHoldsTheLock) {
  auto first = open(false);
  EXPECT_EQ(openError(true), kBusy);
  // The checkpoint exists by now, which alone would give kNotNew; kBusy shows that the lock is
  // tried first.
  EXPECT_EQ(openError(false), kBusy);
  EXPECT_TRUE(locked()) << "the first import's lock stays";
  first->append("1", rows_[0]);
}

TEST_F(CheckpointJournalTest, OpenRefusesWrongFiles) {
  spit(path_, header());
  EXPECT_EQ(openError(false), kNotNew);
  EXPECT_FALSE(locked());

  fs::remove(path_);
  EXPECT_EQ(openError(true), kNotResumable) << "missing";
  fs::create_directory(path_);
  EXPECT_EQ(openError(true), kNotResumable) << "directory";
  fs::remove(path_);
  spit(dir_ + "/real.jsonl", header());
  fs::create_symlink(dir_ + "/real.jsonl", path_);
  EXPECT_EQ(openError(true), kNotResumable) << "symbolic link";
  EXPECT_EQ(openError(false), kNotNew) << "symbolic link, new";
  fs::remove(path_);
  spit(path_, header());
  // One byte over the limit; resizing extends the file with zeros, so no 32 MiB are written from
  // here.
  fs::resize_file(path_, (32u << 20) + 1);
  EXPECT_EQ(openError(true), kNotResumable) << "over 32 MiB";
  EXPECT_FALSE(locked());
}

TEST_F(CheckpointJournalTest, ResumeRefusesAnotherFileOriginOrSecret) {
  spit(path_, header() + line(rows_[0], "1"));
  EXPECT_EQ(openError(true, std::string(64, 'e')), kOtherInputs);
  // A trailing slash is enough: the origin is compared as text and not normalised.
  EXPECT_EQ(openError(true, kFile, kAPI + "/"), kOtherInputs);
  EXPECT_EQ(openError(true, kFile, kAPI, std::string(64, 'j')), kOtherInputs);
  EXPECT_FALSE(locked());

  // The second text is a whole header that lacks only its line feed. It is refused, not cut off
  // like a torn progress line, since without a header nothing ties the file to its inputs.
  for (std::string bad :
       {std::string(""), header().substr(0, header().size() - 1), std::string("not json\n"),
        R"({"version":2,"file_digest":")" + kFile + R"(","api":")" + kAPI + R"(","key_digest":")" + kKey + "\"}\n",
        std::string(R"({"version":"1"})"
                    "\n"),
        std::string("[]\n")}) {
    spit(path_, bad);
    EXPECT_EQ(openError(true), kOtherInputs) << bad;
  }
}

// The refusal says, as data, which binding differs and whether the checkpoint records any row.
TEST_F(CheckpointJournalTest, RefusalTellsWhatDiffers) {
  const std::string otherFile(64, 'e'), otherKey(64, 'j'), otherAPI = kAPI + "/";
  auto mismatch = [](std::initializer_list<bool CheckpointMismatch::*> fields, std::string recordedAPI = "") {
    CheckpointMismatch m;
    for (auto field : fields) m.*field = true;
    m.recordedAPI = std::move(recordedAPI);
    return m;
  };
  using M = CheckpointMismatch;
  struct Case {
    const char* name;
    std::string content, file, api, key;
    CheckpointMismatch expected;
  };
  const std::string record = line(rows_[0], "1");
  const Case cases[] = {
      {"the file", header() + record, otherFile, kAPI, kKey, mismatch({&M::fileDigest})},
      {"the API origin", header() + record, kFile, otherAPI, kKey, mismatch({&M::api}, kAPI)},
      {"the app secret", header() + record, kFile, kAPI, otherKey, mismatch({&M::keyDigest})},
      {"all three, header only", header(), otherFile, otherAPI, otherKey,
       mismatch({&M::fileDigest, &M::api, &M::keyDigest, &M::noRecords}, kAPI)},
      {"the remains of an append are no record", header() + record.substr(0, 20), kFile, kAPI, otherKey,
       mismatch({&M::keyDigest, &M::noRecords})},
      {"another version",
       R"({"version":2,"file_digest":")" + kFile + R"(","api":")" + kAPI + R"(","key_digest":")" + kKey + "\"}\n" +
           record,
       kFile, kAPI, kKey, mismatch({&M::version})},
      {"an origin that is no text",
       R"({"version":1,"file_digest":")" + kFile + R"(","api":7,"key_digest":")" + kKey + "\"}\n", kFile, kAPI, kKey,
       mismatch({&M::api, &M::noRecords})},
      {"no header", "not json\n" + record, kFile, kAPI, kKey, mismatch({&M::unreadable})},
      {"an empty file", "", kFile, kAPI, kKey, mismatch({&M::unreadable, &M::noRecords})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(path_, c.content);
    try {
      open(true, c.file, c.api, c.key);
      ADD_FAILURE() << "resumed";
    } catch (const CheckpointMismatchError& e) {
      EXPECT_STREQ(e.what(), kOtherInputs);
      EXPECT_EQ(e.mismatch(), c.expected);
    }
    EXPECT_FALSE(locked());
  }
}

TEST_F(CheckpointJournalTest, ResumeRefusesDamagedCompleteLines) {
  struct Case {
    std::string lines;
    const char* message;
  };
  // Each damaged text ends in a line feed, so it counts as complete and cannot be taken for a torn
  // append. Event IDs 0 and +7 are not canonical positive numbers, row 3 with the digest of row 2
  // is a mismatch, and row 99 is outside 2 to 4. The last case has a line of over 4,096 bytes and
  // gets a message of its own.
  std::vector<Case> cases = {
      {"{\"row\":2,\"digest\":\"" + std::string(rows_[0].digest) + "\",\"event_id\":\"1\"\n", kMismatch},  // cut JSON
      {line(rows_[0], "1").substr(0, 20) + "\n", kMismatch},
      {line(rows_[1], "0"), kMismatch},
      {line(rows_[1], "+7"), kMismatch},
      {R"({"row":3,"digest":")" + std::string(rows_[0].digest) +
           R"(","event_id":"5"})"
           "\n",
       kMismatch},  // wrong row
      {R"({"row":99,"digest":")" + std::string(rows_[0].digest) +
           R"(","event_id":"5"})"
           "\n",
       kMismatch},
      {"{}\n", kMismatch},
      {"\n", kMismatch},
      {R"({"row":"2","digest":")" + std::string(rows_[0].digest) +
           R"(","event_id":"5"})"
           "\n",
       kMismatch},
      {line(rows_[0], "1") + "{\"row\":2,\"pad\":\"" + std::string(4100, 'x') + "\"}\n", kInvalidRecord},
  };
  for (const auto& c : cases) {
    spit(path_, header() + c.lines + line(rows_[2], "3"));
    EXPECT_EQ(openError(true), c.message) << c.lines;
    EXPECT_FALSE(locked());
  }
  // The damaged file is left as it was.
  EXPECT_EQ(slurp(path_), header() + cases.back().lines + line(rows_[2], "3"));
}

TEST_F(CheckpointJournalTest, ProgressLineLimitIncludesItsLineFeed) {
  auto padded = [&](size_t total) {
    std::string start = R"({"row":2,"digest":")" + std::string(rows_[0].digest) + R"(","event_id":"1","pad":")";
    // The 3 stands for the closing quote, brace and line feed, so the line is exactly total bytes
    // long.
    return start + std::string(total - start.size() - 3, 'x') + "\"}\n";
  };
  spit(path_, header() + padded(4096));
  EXPECT_NO_THROW(open(true));
  spit(path_, header() + padded(4097));
  EXPECT_EQ(openError(true), kInvalidRecord);
}

TEST_F(CheckpointJournalTest, HeaderLineIsBoundedLikeProgressLines) {
  // The expected header with an unknown member that pads the line to `total` bytes, LF included.
  auto padded = [&](size_t total, const std::string& value = "") {
    // Drops the header's closing brace and line feed to make room for one more member; the 4 below
    // counts both quotes of the padding, the brace and the line feed. When a value is given, total
    // is ignored.
    std::string start = header().substr(0, header().size() - 2) + R"(,"pad":)";
    std::string pad = value.empty() ? "\"" + std::string(total - start.size() - 4, 'x') + "\"" : value;
    return start + pad + "}\n";
  };
  struct Case {
    std::string header;
    const char* message;  // empty when the checkpoint resumes
  } cases[] = {
      {padded(4096), ""},
      {padded(4097), kOtherInputs},
      // Nesting up to the JSON reader's limit, the header object being the first level.
      {padded(0, std::string(511, '[') + std::string(511, ']')), ""},
      {padded(0, std::string(512, '[') + std::string(512, ']')), kOtherInputs},
  };
  for (const auto& c : cases) {
    spit(path_, c.header + line(rows_[0], "1"));
    EXPECT_EQ(openError(true), c.message) << c.header.size();
    EXPECT_FALSE(locked());
  }
}

TEST_F(CheckpointJournalTest, HugeFirstLineIsRefusedAsAForeignHeader) {
  // 30 MiB of nesting without a line feed, inside the 32 MiB limit: the header's bound refuses it
  // after its first 4,096 bytes, long before the parser or the rest of the file.
  spit(path_, std::string(30u << 20, '[') + "\n" + line(rows_[0], "1"));
  EXPECT_EQ(openError(true), kOtherInputs);
  EXPECT_FALSE(locked());
}

TEST_F(CheckpointJournalTest, LongCutAppendIsStillCutAndDeepLinesAreDamaged) {
  // Remains of an append longer than any line are not a damaged line: they are cut off unread.
  spit(path_, header() + line(rows_[0], "1") + std::string(10000, '['));
  auto journal = open(true);
  EXPECT_EQ(journal->completed.size(), 1u);
  journal.reset();
  EXPECT_EQ(slurp(path_), header() + line(rows_[0], "1"));

  // 513 levels are one more than the JSON reader takes. The line has only 1,027 bytes, so it is
  // refused for its nesting and not for its length, and the message is the mismatch.
  spit(path_, header() + std::string(513, '[') + std::string(513, ']') + "\n");
  EXPECT_EQ(openError(true), kMismatch);
}

// Runs `action` with the file-size limit set to `bytes`, so that writes past it fail (EFBIG).
template <typename Action>
void withFileSizeLimit(rlim_t bytes, Action action) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // A write past the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with an error instead. It has to be ignored before the limit drops.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Only the soft limit drops. The hard limit stays, because an unprivileged process could not
  // raise it again.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  try {
    action();
  } catch (...) {
    // The limit holds for the whole process, so it must be lifted on this path too before the
    // exception goes on.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    throw;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
}

// A new checkpoint gets its name only once its header is on disk, so a crash while creating it
// never leaves a checkpoint that cannot be resumed or replaced.
TEST_F(CheckpointJournalTest, FailedHeaderWriteKeepsTheFileAndRemovesTheLock) {
  std::string message;
  // Ten bytes cut the header short. openError catches the failure inside the action, so the limit
  // is back to normal before the checks below.
  withFileSizeLimit(10, [&] { message = openError(false); });
  EXPECT_EQ(message, "could not initialize checkpoint");
  EXPECT_TRUE(fs::exists(path_)) << "the created file stays on disk";
  EXPECT_LE(fs::file_size(path_), 10u);
  EXPECT_FALSE(locked());
  EXPECT_EQ(openError(false), "checkpoint must be a new writable file, or an existing file with --resume");
}

TEST_F(CheckpointJournalTest, FailedAppendReportsAndKeepsTheRowUndone) {
  auto journal = open(false);
  std::string message;
  withFileSizeLimit(header().size() + 10, [&] {
    try {
      journal->append("5", rows_[0]);
    } catch (const platform::Error& e) {
      message = e.what();
    }
  });
  EXPECT_EQ(message, "could not persist the checkpoint; stop and resume after checking disk space");
  // The row is not in completed, since its line never reached the file whole.
  EXPECT_TRUE(journal->completed.empty());

  // Nothing is written behind the cut line, even with room again: the next resume can cut it off.
  std::string cut = slurp(path_);
  try {
    journal->append("6", rows_[1]);
    ADD_FAILURE() << "an append after a failed one succeeded";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "could not persist the checkpoint; stop and resume after checking disk space");
  }
  EXPECT_EQ(slurp(path_), cut);
  journal.reset();
  EXPECT_TRUE(open(true)->completed.empty());
  EXPECT_EQ(slurp(path_), header());
}

// Appends from many threads at once: every line whole, each row recorded once, all read back.
TEST_F(CheckpointJournalTest, ConcurrentAppendsKeepWholeLines) {
  rows_.clear();
  for (int i = 0; i < 400; ++i) {
    PurchaseRow row;
    row.number = 2 + i;
    row.digest = platform::HexDigest(platform::sha256Hex(std::to_string(i)));
    rows_.push_back(row);
  }
  auto journal = open(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes rows t, t + 8, t + 16 and so on, 50 each, so no row is appended twice.
      for (int i = t; i < 400; i += 8) journal->append(std::to_string(1000 + i), rows_[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(journal->completed.size(), 400u);
  journal.reset();

  std::istringstream lines(slurp(path_));
  std::string line;
  std::getline(lines, line);
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    // Each line starts with {"row":N, so the number follows the first colon and stoll stops at the
    // comma. Lines come in any order; number - 2 finds the row and its event ID, row 9 giving
    // index 7 and ID 1007.
    int64_t number = std::stoll(line.substr(line.find(':') + 1));
    const auto& row = rows_.at(static_cast<size_t>(number - 2));
    EXPECT_EQ(line + "\n", this->line(row, std::to_string(1000 + number - 2)));
    seen.insert(line);
  }
  // Each line matched its own row, so 400 different lines mean that every row is there.
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(open(true)->completed.size(), 400u);
}

TEST(ValidEventIDTest, AcceptsOnlyCanonicalPositiveInt64) {
  for (const char* good : {"7", "1", "10", "9223372036854775807", "1234567890123456789"}) {
    EXPECT_TRUE(validEventID(good)) << good;
  }
  // The int64 maximum plus one fails, and so do the two 20-digit values: the first fits an
  // unsigned 64-bit integer, the second overflows even that.
  for (const char* bad : {"", "0", "-5", "007", "+7", " 7", "7 ", "7a", "9223372036854775808", "10000000000000000000",
                          "99999999999999999999", "1.0"}) {
    EXPECT_FALSE(validEventID(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillbank::purchases
