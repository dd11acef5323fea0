/*
 * Exercises the fetch journal through real files in a temporary directory, comparing both the
 * bytes on disk and the records read back. Tests open a journal beside a planned output path,
 * append records, then close, finish or abandon it and open it again to see what survived. The
 * lock file ties the steps together: a journal must be closed or destroyed before the same path
 * can be opened again. Other tests plant hand-written content first and check that a refused
 * resume leaves it unchanged. The last ones make writes fail, append from several threads, and
 * kill a forked writer.
 */
#include "evidence/fetch_journal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "evidence/files_support.h"
#include "fakes/support.h"
#include "platform/error.h"

namespace quillbank::evidence {
namespace {

namespace fs = std::filesystem;
using namespace files_support;
using testing::readFile;
using testing::TempDir;

// The mismatch tests each swap one or more of these three values, so a refusal can be traced to
// the value that differs.
const JournalBinding kBinding{std::string(64, 'e'), "com.example.app", "com.example.android"};

// Spells out the header byte for byte, because tests compare it with the file itself: member order
// and the final line feed count. Values are inserted without JSON escaping, so a binding passed
// here must not need any.
std::string header(const JournalBinding& binding = kBinding, int version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"export_digest":")" + binding.exportDigest +
         R"(","bundle_id":")" + binding.bundleID + R"(","package_name":")" + binding.packageName + "\"}\n";
}

const FetchRecord kApple = fetched(2, Store::apple, "2000000001", "aGVhZA.cGF5bG9hZA.c2ln", "user-1");
// The quotes in the payload have to be escaped in the journal line, and the comma in the user must
// stay inside its string.
const FetchRecord kGoogle =
    fetched(3, Store::google, "GPA.1234-5678", "token-\"quoted\"", "user,2", ProductType::subscription);
const FetchRecord kNotFound = refused(4, Store::apple, "2000000009", Outcome::notFound, "user-3");
const FetchRecord kMismatch = refused(5, Store::google, "GPA.9", Outcome::productMismatch, "user-4");

// The lines of kApple and kGoogle as the journal writes them.
const std::string kAppleLine =
    R"({"row":2,"store":"apple","id":"2000000001","outcome":"fetched","payload":"aGVhZA.cGF5bG9hZA.c2ln",)"
    R"("app_user_id":"user-1","product_type":""})"
    "\n";
const std::string kGoogleLine =
    R"({"row":3,"store":"google","id":"GPA.1234-5678","outcome":"fetched","payload":"token-\"quoted\"",)"
    R"("app_user_id":"user,2","product_type":"subscription"})"
    "\n";
const std::string kNotFoundLine =
    R"({"row":4,"store":"apple","id":"2000000009","outcome":"not_found","app_user_id":"user-3","product_type":""})"
    "\n";

void spit(const std::string& path, const std::string& content) { testing::writeFile(path, content); }

class FetchJournalTest : public ::testing::Test {
 protected:
  // The path handed to open(). No test creates this file; the journal lives beside it under the
  // longer name that partial() gives.
  std::string output() const { return dir_.file("purchases.csv"); }
  std::string partial() const { return dir_.file("purchases.csv.partial"); }
  std::string lock() const { return partial() + ".lock"; }
  bool locked() const { return fs::exists(lock()); }

  std::unique_ptr<FetchJournal> open(bool resume, const JournalBinding& binding = kBinding) {
    return FetchJournal::open(output(), binding, resume);
  }
  // Returns the error text, or an empty string if the open succeeded. In that case the journal is
  // a discarded temporary, destroyed within the statement, so its lock is released but the file it
  // created or resumed stays.
  std::string openError(bool resume, const JournalBinding& binding = kBinding) {
    try {
      open(resume, binding);
    } catch (const platform::Error& e) {
      return e.what();
    }
    return "";
  }
  // The names in the directory, so that a test sees a temporary file or lock left behind.
  std::set<std::string> names() const {
    // directory_iterator leaves out the dot entries, so an empty set means an empty directory.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.insert(entry.path().filename());
    return found;
  }

  // gtest builds a new fixture for each test, so one test's journal or lock cannot make the next
  // one's open fail.
  TempDir dir_;
};

TEST_F(FetchJournalTest, NewJournalHoldsItsHeaderAndOneLinePerRecord) {
  auto journal = open(false);
  EXPECT_EQ(journal->path(), partial());
  EXPECT_TRUE(locked());
  // The header is in the file before the first append, so a run stopped at this point can already
  // be resumed.
  EXPECT_EQ(readFile(partial()), header());
  EXPECT_TRUE(journal->records().empty());

  journal->append(kApple);
  journal->append(kGoogle);
  journal->append(kNotFound);
  EXPECT_EQ(readFile(partial()), header() + kAppleLine + kGoogleLine + kNotFoundLine);
  EXPECT_EQ(journal->records(), (std::vector<FetchRecord>{kApple, kGoogle, kNotFound}));
  // ASSERT stops the test on null, because the next line dereferences the result.
  ASSERT_NE(journal->find(Store::google, "GPA.1234-5678"), nullptr);
  EXPECT_EQ(*journal->find(Store::google, "GPA.1234-5678"), kGoogle);
  EXPECT_EQ(journal->find(Store::apple, "GPA.1234-5678"), nullptr) << "the store is part of the key";

  // It holds evidence and App User IDs: owner-only, as its lock.
  for (const auto& path : {partial(), lock()}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  journal->close();
  EXPECT_EQ(names(), std::set<std::string>{"purchases.csv.partial"}) << "the lock goes, no temporary file stays";
}

TEST_F(FetchJournalTest, ResumeReadsBackEveryRecordAndAppendsAtTheEnd) {
  auto journal = open(false);
  journal->append(kApple);
  journal->append(kNotFound);
  // Needed before the reopen: in the assignment below, open() runs while the old object still
  // exists, and its lock would make the open fail.
  journal->close();

  journal = open(true);
  EXPECT_EQ(journal->records(), (std::vector<FetchRecord>{kApple, kNotFound}));
  EXPECT_FALSE(journal->cutLastLine());
  journal->append(kGoogle);
  // A later record of a lineage takes the earlier one's place.
  auto again = kNotFound;
  again.outcome = Outcome::invalidID;
  journal->append(again);
  // Destroying the journal without close() must release the lock too.
  journal.reset();
  EXPECT_FALSE(locked());

  journal = open(true);
  // The records were appended as kApple, kNotFound, kGoogle, again. The replacement comes back
  // second, where its lineage first appeared, not last where it was written.
  EXPECT_EQ(journal->records(), (std::vector<FetchRecord>{kApple, again, kGoogle}));
  EXPECT_EQ(journal->find(Store::apple, "2000000009")->outcome, Outcome::invalidID);
}

TEST_F(FetchJournalTest, EveryOutcomeAndProductTypeReadsBack) {
  // The user in row 7 mixes a two-byte UTF-8 character, a backslash and a quote, so both escaping
  // and raw bytes must survive the round trip. Records of unknown product type cover the empty
  // product_type string.
  std::vector<FetchRecord> records = {
      kApple,
      fetched(6, Store::google, "GPA.2", "token-2", "u", ProductType::oneTimeProduct),
      fetched(7, Store::google, "GPA.3", "token-3", "u\xC3\xA9\\\"", ProductType::subscription),
      refused(8, Store::apple, "1", Outcome::notFound),
      refused(9, Store::apple, "2", Outcome::invalidID),
      refused(10, Store::apple, "3", Outcome::otherApp),
      refused(11, Store::google, "GPA.4", Outcome::productMismatch),
  };
  auto journal = open(false);
  for (const auto& record : records) journal->append(record);
  journal.reset();
  EXPECT_EQ(open(true)->records(), records);
}

TEST_F(FetchJournalTest, FinishRemovesTheJournalAndItsLock) {
  auto journal = open(false);
  journal->append(kApple);
  journal->finish();
  EXPECT_TRUE(names().empty());
  // The destructor runs after finish() has already removed both files; it must neither fail on
  // that nor bring one back.
  journal.reset();
  EXPECT_TRUE(names().empty());
}

TEST_F(FetchJournalTest, SecondRunIsRefusedWhileTheFirstHoldsTheLock) {
  auto first = open(false);
  const std::string busy = partial() + " is in use by another run or cannot be locked; remove " + partial() +
                           ".lock only after confirming that no run uses it";
  EXPECT_EQ(openError(true), busy);
  // The journal file exists here as well, so this also fixes the order of the checks: the lock is
  // reported before "already exists".
  EXPECT_EQ(openError(false), busy);
  EXPECT_TRUE(locked()) << "the first run's lock stays";
  // The refused opens must leave the holder able to write, not just leave its lock file in place.
  first->append(kApple);
  first->close();
  EXPECT_EQ(open(true)->records().size(), 1u);
}

TEST_F(FetchJournalTest, OpenRefusesWhatItCannotStartOrResume) {
  const std::string exists = partial() + " already exists: continue it with --resume, or remove it to start over";
  const std::string missing = partial() + " does not exist: there is no fetch to resume; start without --resume";
  const std::string notRegular = partial() + " must be a regular file to be resumed, not a link or a directory";

  EXPECT_EQ(openError(true), missing);
  spit(partial(), header());
  EXPECT_EQ(openError(false), exists);
  EXPECT_EQ(readFile(partial()), header()) << "left as it was";
  fs::remove(partial());
  fs::create_directory(partial());
  EXPECT_EQ(openError(true), notRegular);
  EXPECT_EQ(openError(false), exists);
  fs::remove(partial());
  // The link's target is a valid journal, so the refusal can only come from the link itself.
  spit(dir_.file("real"), header());
  fs::create_symlink(dir_.file("real"), partial());
  EXPECT_EQ(openError(true), notRegular);
  EXPECT_EQ(openError(false), exists) << "a link, even a dangling one, is not replaced";
  // With the target gone, a check that follows links would report that nothing exists and let a
  // new journal take the link's name. The refusal has to look at the link itself.
  fs::remove(dir_.file("real"));
  EXPECT_EQ(openError(false), exists);
  // Every refusal above must give back the lock it took, or the following one would report a busy
  // journal instead of its own reason.
  EXPECT_FALSE(locked());
}

TEST_F(FetchJournalTest, ResumeRefusesAHeaderMadeForOtherInputsNamingWhatDiffers) {
  const JournalBinding otherExport{std::string(64, 'f'), kBinding.bundleID, kBinding.packageName};
  const JournalBinding otherBundle{kBinding.exportDigest, "com.example.other", kBinding.packageName};
  const JournalBinding otherPackage{kBinding.exportDigest, kBinding.bundleID, ""};
  const JournalBinding allOther{std::string(64, 'f'), "com.example.other", ""};
  // Builds the expected result: pointers to members pick the flags to set, and the two strings are
  // the values recorded in the journal, not those of the resuming run.
  auto mismatch = [](std::initializer_list<bool JournalMismatch::*> fields, std::string bundle = "",
                     std::string package = "") {
    JournalMismatch m;
    for (auto field : fields) m.*field = true;
    m.recordedBundleID = std::move(bundle);
    m.recordedPackageName = std::move(package);
    return m;
  };
  using M = JournalMismatch;
  const std::string differs = partial() + " was started for a different ";
  const std::string resumeWith = "; resume with the original export and app";
  struct Case {
    const char* name;
    std::string content;
    JournalBinding binding;
    JournalMismatch expected;
    std::string message;
  };
  // A recorded name is expected only where that name differs and could be read as text, so the
  // numeric bundle ID sets its flag but leaves the string empty. The noRecords flag is expected
  // when no complete line follows the first one: 30 bytes of a record without a line feed do not
  // count, while a whole record behind an unreadable header does.
  const Case cases[] = {
      {"the export", header() + kAppleLine, otherExport, mismatch({&M::exportDigest}), differs + "export" + resumeWith},
      {"the bundle ID", header() + kAppleLine, otherBundle, mismatch({&M::bundleID}, kBinding.bundleID),
       differs + "bundle ID" + resumeWith},
      {"the package name", header() + kAppleLine, otherPackage, mismatch({&M::packageName}, "", kBinding.packageName),
       differs + "package name" + resumeWith},
      {"all three, header only", header(), allOther,
       mismatch({&M::exportDigest, &M::bundleID, &M::packageName, &M::noRecords}, kBinding.bundleID,
                kBinding.packageName),
       differs + "export, bundle ID and package name" + resumeWith},
      {"the remains of an append are no record", header() + kAppleLine.substr(0, 30), otherBundle,
       mismatch({&M::bundleID, &M::noRecords}, kBinding.bundleID), differs + "bundle ID" + resumeWith},
      {"a bundle ID that is no text",
       R"({"version":1,"export_digest":")" + kBinding.exportDigest +
           R"(","bundle_id":7,"package_name":"com.example.android"})"
           "\n",
       kBinding, mismatch({&M::bundleID, &M::noRecords}), differs + "bundle ID" + resumeWith},
      {"another version", header(kBinding, 2) + kAppleLine, kBinding, mismatch({&M::version}),
       partial() + " was written in another format version and cannot be resumed"},
      {"no header", "not json\n" + kAppleLine, kBinding, mismatch({&M::unreadable}),
       partial() + " has no readable header; it is not the progress of an evidence fetch"},
      {"a header without its line feed", header().substr(0, header().size() - 1), kBinding,
       mismatch({&M::unreadable, &M::noRecords}),
       partial() + " has no readable header; it is not the progress of an evidence fetch"},
      {"an empty file", "", kBinding, mismatch({&M::unreadable, &M::noRecords}),
       partial() + " has no readable header; it is not the progress of an evidence fetch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(partial(), c.content);
    try {
      open(true, c.binding);
      // Reached only if open() returned. An exception that is not a JournalMismatchError passes
      // the handler below and fails the test as well.
      ADD_FAILURE() << "resumed";
    } catch (const JournalMismatchError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.mismatch(), c.expected);
    }
    EXPECT_FALSE(locked());
    // In the case with the remains of an append, this shows that the binding is checked before
    // anything is cut: a run with the wrong inputs must not shorten the file.
    EXPECT_EQ(readFile(partial()), c.content) << "left as it was";
  }
}

TEST_F(FetchJournalTest, ResumeCutsTheRemainsOfAnInterruptedAppend) {
  // The remains are a single brace, a full record lacking only its line feed, and a run longer
  // than any allowed line. The second is valid JSON and is still cut, because the line feed is
  // what marks a record as complete. The third must count as an unfinished tail, not as a damaged
  // line.
  for (std::string remains : {kGoogleLine.substr(0, 1), kGoogleLine.substr(0, kGoogleLine.size() - 1),
                              std::string(kMaxJournalLineBytes + 10, '[')}) {
    spit(partial(), header() + kAppleLine + remains);
    auto journal = open(true);
    EXPECT_TRUE(journal->cutLastLine());
    EXPECT_EQ(journal->records(), std::vector<FetchRecord>{kApple}) << "the cut lineage is fetched again";
    EXPECT_EQ(readFile(partial()), header() + kAppleLine);
    // Appending right after the cut proves that writing continues at the new end of the file, with
    // no gap and no leftover bytes.
    journal->append(kGoogle);
    EXPECT_EQ(readFile(partial()), header() + kAppleLine + kGoogleLine);
  }
}

// The counterpart of the cut: a line that has its line feed was written completely, so a fault in
// it is damage, not an interrupted append, and the resume must stop rather than drop it.
TEST_F(FetchJournalTest, ResumeRefusesDamagedCompleteLines) {
  auto line = [](const std::string& members) { return "{" + members + "}\n"; };
  const std::string id = R"("id":"1",)";
  const std::string rest = R"("app_user_id":"u","product_type":"")";
  // The cut Google line loses its last three bytes, the closing quote, the brace and the line
  // feed, and then gets a line feed back: a complete line with broken JSON. Most of the built
  // lines break one rule each, such as row 0, a row given as text, or a payload on a refusal.
  const std::string cases[] = {
      "not json\n",
      "\n",
      "[]\n",
      "{}\n",
      kGoogleLine.substr(0, kGoogleLine.size() - 3) + "\n",  // cut inside its JSON
      line(R"("row":0,"store":"apple",)" + id + R"("outcome":"not_found",)" + rest),
      line(R"("row":"2","store":"apple",)" + id + R"("outcome":"not_found",)" + rest),
      line(R"("row":2,"store":"amazon",)" + id + R"("outcome":"not_found",)" + rest),
      line(R"("row":2,"store":"apple","id":"",)"
           R"("outcome":"not_found",)" +
           rest),
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"unknown",)" + rest),
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"fetched",)" + rest),  // evidence without payload
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"fetched","payload":"",)" + rest),
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"not_found","payload":"x",)" + rest),
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"fetched","payload":7,)" + rest),
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"not_found","app_user_id":"","product_type":"")"),
      line(R"("row":2,"store":"google",)" + id + R"("outcome":"not_found","app_user_id":"u","product_type":"sub")"),
      line(R"("row":2,"store":"google",)" + id + R"("outcome":"not_found","app_user_id":"u")"),
      // A line over the limit, LF included, is damaged however valid its JSON.
      line(R"("row":2,"store":"apple",)" + id + R"("outcome":"fetched","payload":")" +
           std::string(kMaxJournalLineBytes, 'p') + "\"," + rest),
  };
  for (const auto& damaged : cases) {
    // Shortened because the last case is longer than the line limit.
    SCOPED_TRACE(damaged.substr(0, 100));
    std::string content = header() + kAppleLine + damaged + kGoogleLine;
    spit(partial(), content);
    EXPECT_EQ(openError(true),
              partial() + " has a damaged record on line 3; it is not repaired, so that no recorded evidence is lost");
    EXPECT_FALSE(locked());
    EXPECT_EQ(readFile(partial()), content) << "left as it was";
  }
}

TEST_F(FetchJournalTest, LineLimitIncludesItsLineFeed) {
  // Makes a valid record line of exactly `total` bytes, line feed included, by filling the
  // payload. `total` must be at least the size of the fixed parts, or the unsigned subtraction
  // wraps.
  auto padded = [](size_t total) {
    std::string start = R"({"row":2,"store":"apple","id":"1","outcome":"fetched","payload":")";
    std::string end = R"(","app_user_id":"u","product_type":""})"
                      "\n";
    return start + std::string(total - start.size() - end.size(), 'p') + end;
  };
  spit(partial(), header() + padded(kMaxJournalLineBytes));
  // The temporary journal is destroyed at the end of this statement, which frees the lock for the
  // open below.
  EXPECT_EQ(open(true)->records().size(), 1u);
  spit(partial(), header() + padded(kMaxJournalLineBytes + 1));
  EXPECT_NE(openError(true).find("damaged record on line 2"), std::string::npos);
}

TEST_F(FetchJournalTest, AppendRefusesRecordsItCouldNotReadBackAndWritesNothing) {
  auto journal = open(false);
  auto noPayload = kApple;
  noPayload.payload.clear();
  auto payloadWithRefusal = kNotFound;
  payloadWithRefusal.payload = "x";
  auto noID = kApple;
  noID.fetchID.clear();
  auto noUser = kGoogle;
  noUser.appUserID.clear();
  auto noRow = kApple;
  noRow.exportRow = 0;
  // Each of these breaks a rule that the resume also enforces on a line. Written out, such a
  // record would make the whole journal unresumable, so append has to refuse it beforehand.
  for (const auto& record : {noPayload, payloadWithRefusal, noID, noUser, noRow}) {
    EXPECT_THROW(journal->append(record), platform::Error);
  }
  auto tooLong = kApple;
  // The payload alone fills the limit, so the JSON around it pushes the line over.
  tooLong.payload.assign(kMaxJournalLineBytes, 'p');
  EXPECT_THROW(journal->append(tooLong), platform::Error);
  EXPECT_EQ(readFile(partial()), header());
  journal->append(kApple);  // a refused record is no fault of the file
  EXPECT_EQ(readFile(partial()), header() + kAppleLine);
}

// A journal gets its name only once its header is on disk: a failed creation leaves nothing.
TEST_F(FetchJournalTest, FailedCreationLeavesNoJournalNoTemporaryFileAndNoLock) {
  std::string message;
  // Ten bytes are fewer than the header needs, so the very first write of the creation fails.
  withFileSizeLimit(10, [&] { message = openError(false); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(message.rfind("could not create " + partial() + ": write ", 0), 0u) << message;
  EXPECT_TRUE(names().empty());
  // A leftover journal or lock would make this second attempt fail.
  EXPECT_NO_THROW(open(false));
}

TEST_F(FetchJournalTest, FailedAppendReportsAndEveryLaterAppendFails) {
  auto journal = open(false);
  journal->append(kApple);
  const std::string full = "could not write to " + partial() + "; stop and resume after checking disk space";
  std::string message;
  // Leaves room for ten bytes of the next line. Of kGoogleLine that is `{"row":3,"`, so the append
  // fails with a torn line at the end of the file.
  withFileSizeLimit(header().size() + kAppleLine.size() + 10, [&] {
    try {
      journal->append(kGoogle);
    } catch (const platform::Error& e) {
      message = e.what();
    }
  });
  EXPECT_EQ(message, full);
  EXPECT_EQ(journal->records(), std::vector<FetchRecord>{kApple}) << "only what is on disk";

  // Nothing is written behind the cut line, even with room again: the next resume can cut it off.
  std::string cut = readFile(partial());
  // The limit is lifted by now, so this append would succeed if the journal did not remember the
  // failure. Its line would then join the torn one into a complete but damaged line, which a
  // resume refuses.
  try {
    journal->append(kNotFound);
    ADD_FAILURE() << "an append after a failed one succeeded";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.what(), full);
  }
  EXPECT_EQ(readFile(partial()), cut);
  journal.reset();
  journal = open(true);
  EXPECT_TRUE(journal->cutLastLine());
  EXPECT_EQ(journal->records(), std::vector<FetchRecord>{kApple});
  EXPECT_EQ(readFile(partial()), header() + kAppleLine);
}

// Records from many workers at once: every line whole, each recorded once, all read back.
TEST_F(FetchJournalTest, ConcurrentAppendsKeepWholeLines) {
  auto journal = open(false);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      // Worker t takes t, t + 8, t + 16 and so on: 50 numbers each, 400 in all, none shared. The
      // payload grows by 37 bytes per number, so short and long lines compete for the file.
      for (int i = t; i < 400; i += 8) {
        std::string n = std::to_string(i);
        journal->append(fetched(2 + i, i % 2 ? Store::apple : Store::google, "id-" + n,
                                "payload-" + n + std::string(i * 37, 'x'), "user-" + n, ProductType::subscription));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  ASSERT_EQ(journal->records().size(), 400u);
  journal.reset();

  auto resumed = open(true);
  EXPECT_FALSE(resumed->cutLastLine());
  EXPECT_EQ(resumed->records().size(), 400u);
  // Looks records up by key, since the order of the lines depends on thread scheduling. The row, 2
  // + i, proves that an ID came back with its own record.
  for (int i = 0; i < 400; ++i) {
    const auto* record = resumed->find(i % 2 ? Store::apple : Store::google, "id-" + std::to_string(i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->exportRow, 2 + i);
  }
}

// The fetch ID a killed worker reported as recorded: one line per append that returned.
std::set<std::string> readReports(int fd, size_t atLeast, std::string& pending, bool toEnd) {
  // Collects the IDs that arrive during this call. With toEnd it reads until the pipe closes and
  // ignores atLeast; otherwise it stops once it has that many. Either way it gives up after 20
  // seconds, so the caller has to check the count.
  std::set<std::string> ids;
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (toEnd || ids.size() < atLeast) {
    struct pollfd ready {
      fd, POLLIN, 0
    };
    // Computed anew in each round, so the 20 seconds bound the whole call and not each wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    // A read may end inside a line. From "7-1\n7-" this takes "7-1" and keeps "7-" in `pending`,
    // which the caller passes on to the next call.
    for (size_t lf; (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
      ids.insert(pending.substr(0, lf));
    }
  }
  return ids;
}

// Kills a process that appends from four workers at once, at varied points (during the creation or
// resume, and after a few appends), and resumes each time: the journal always resumes, holds only
// whole lines, and holds every record whose append had returned.
TEST_F(FetchJournalTest, SigkillLosesNoRecordWhoseAppendReturned) {
  // The fixed seed repeats the same draws in every run, though where a kill lands still depends on
  // timing.
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> appendsBeforeKill(1, 40);
  std::uniform_int_distribution<int> startupMicros(0, 3000);
  std::set<std::string> reported;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Trials 3, 7, 11 and so on, 6 of the 24, are killed after at most 3 ms without waiting for a
    // report. The others wait for 1 to 40 reports first.
    bool atStart = trial % 4 == 3;
    size_t target = atStart ? 0 : static_cast<size_t>(appendsBeforeKill(random));
    // Drawn in the parent, because the child only has a copy of the generator: draws made there
    // would not advance the parent's.
    unsigned seed = static_cast<unsigned>(random());
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill, so it never runs the fixture's destructors
    // or the rest of the test on the parent's directory.
    if (child == 0) {
      ::close(reports[0]);
      try {
        // Creates the journal in the first trial, and again if a kill came before the file had its
        // name; otherwise resumes it.
        auto journal = FetchJournal::open(output(), kBinding, fs::exists(partial()));
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
          workers.emplace_back([&, w] {
            std::mt19937 sizes(seed + w);
            std::uniform_int_distribution<int> payloadBytes(1, 20000);
            // The shared counter gives each n to one worker. The upper bound ends the child even
            // if no kill ever comes.
            for (int n; (n = next++) < 100000;) {
              // The trial number keeps IDs distinct across trials, so no record replaces an older
              // one and the line count further down works out.
              std::string id = std::to_string(trial) + "-" + std::to_string(n);
              journal->append(fetched(2 + n, Store::apple, id, std::string(payloadBytes(sizes), 'p'), "user"));
              std::string report = id + "\n";
              // Sent only after append returned, which is what makes the ID a promise to check.
              // One write of a few bytes to a pipe is atomic, so reports of different workers do
              // not mix.
              if (::write(reports[1], report.data(), report.size()) < 0) ::_exit(3);
            }
          });
        }
        for (auto& worker : workers) worker.join();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(reports[1]);
    std::string pending;
    if (atStart) {
      std::this_thread::sleep_for(std::chrono::microseconds(startupMicros(random)));
    } else {
      auto first = readReports(reports[0], target, pending, false);
      reported.insert(first.begin(), first.end());
      ASSERT_GE(first.size(), target) << "the worker stopped early";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code here means the child stopped by itself: 2 for an exception it caught, 3 for a
    // failed report.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ended on its own: " << WEXITSTATUS(status);
    // Reports still in the pipe outlive the child and count as well. The parent closed its own
    // write end after the fork, so with the child gone this read reaches the end of the pipe
    // instead of waiting for the deadline.
    auto rest = readReports(reports[0], 0, pending, true);
    ::close(reports[0]);
    reported.insert(rest.begin(), rest.end());

    // What the user does after a crash: remove the stale lock, then resume.
    fs::remove(lock());
    // Acceptable only while no append has ever returned, that is, when each creation so far was
    // killed before the journal got its name.
    if (!fs::exists(partial())) {
      EXPECT_TRUE(reported.empty()) << "the journal went missing";
      continue;
    }
    // Lives until the end of this round, which releases the lock before the next child opens the
    // journal.
    auto journal = open(true);
    // Covers the IDs of all trials so far, so a resume that loses older records is caught too. The
    // journal may hold more than was reported, since a kill can fall between an append and its
    // report.
    for (const auto& id : reported) EXPECT_NE(journal->find(Store::apple, id), nullptr) << id << " was lost";
    std::string content = readFile(partial());
    EXPECT_EQ(content.back(), '\n') << "only whole lines stay";
    // One line feed per record plus one for the header.
    EXPECT_EQ(static_cast<size_t>(std::count(content.begin(), content.end(), '\n')), journal->records().size() + 1);
  }
  EXPECT_GT(reported.size(), 100u) << "the kills landed after appends";
  // The temporary file of a creation killed before its rename is all that a kill may leave besides.
  for (const auto& name : names()) {
    // A remaining lock would fail here too, as its name lacks the prefix of the temporary file.
    if (name != "purchases.csv.partial") {
      EXPECT_EQ(name.rfind(".purchases.csv.partial.tmp-", 0), 0u) << name;
    }
  }
}

}  // namespace
}  // namespace quillbank::evidence
