/*
 * Checks what writePurchaseOutputs leaves on disk for a list of FetchRecord values: purchase CSVs
 * for the fetched ones and a separate CSV with a reason for each refused one. The tests build
 * records with fetched, refused and googleRow, run the writer in a temporary directory, then
 * compare the returned paths and row counts, the file bytes or the directory listing with what is
 * expected. Several tests also read the purchase files back through purchases::parsePurchases, so
 * that writer and import reader must agree on the format. A call that throws has to leave no file
 * of its own behind.
 */
#include "evidence/purchase_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "evidence/files_support.h"
#include "fakes/support.h"
#include "platform/error.h"
#include "purchases/preflight.h"
#include "purchases/purchase_fixtures.h"

namespace quillbank::evidence {
namespace {

namespace fs = std::filesystem;
using namespace files_support;
using purchases::fixtures::appleJWS;
using testing::readFile;
using testing::TempDir;

// 48 bytes with its line break. The byte limits below add it to the size of the rows, because each
// part begins with its own header.
constexpr std::string_view kHeader = "platform,app_user_id,store_payload,product_type\n";

// Gives an empty string when the action throws nothing, so comparing with an expected message also
// fails if no error came. An exception of another type is not caught here and fails the test by
// itself.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Error& e) {
    return e.what();
  }
  return "";
}

// A Google purchase of `user` whose row in the CSV is exactly 100 bytes for a one-letter user.
FetchRecord googleRow(const std::string& user, int64_t row) {
  std::string token = "t" + user + std::to_string(row);
  // The row is 7 bytes for "google,", 1 for the user, 1 comma, 77 of token, 1 comma, 12 for
  // "subscription" and 1 line break: 100. A longer user ID makes the row longer by as much.
  token.resize(77, 'x');
  return fetched(row, Store::google, "GPA." + std::to_string(row), token, user, ProductType::subscription);
}

class PurchaseOutputsTest : public ::testing::Test {
 protected:
  std::string output() const { return dir_.file("purchases.csv"); }
  // Lists whatever lies in the directory, so a leftover temporary file or a surplus part fails a
  // comparison just as a missing file does.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.insert(entry.path().filename());
    return found;
  }
  // The App User IDs of a written purchase CSV's rows, in order, after checking that the purchase
  // reader takes it.
  static std::vector<std::string> usersOf(const std::string& path) {
    std::string content = readFile(path);
    auto preflight = purchases::parsePurchases(content);
    std::vector<std::string> users;
    for (const auto& row : preflight.rows) users.emplace_back(row.submission.appUserID);
    return users;
  }

  // GoogleTest builds a new fixture for each test, so each starts with an empty directory. Cases
  // looped over within one test share it, and have to clean up or use a TempDir of their own.
  TempDir dir_;
};

TEST_F(PurchaseOutputsTest, OneFileInImportFormatAndTheUnresolvedBesideIt) {
  const std::string jws1 = appleJWS("com.example.app", "1001"), jws2 = appleJWS("com.example.app", "1002");
  std::vector<FetchRecord> records = {
      fetched(7, Store::google, "GPA.2", "token-b", "user-b", ProductType::oneTimeProduct),
      fetched(2, Store::apple, "1002", jws2, "user-b"),
      fetched(5, Store::apple, "1001", jws1, "user-a", ProductType::subscription),  // Apple's type is not written
      refused(9, Store::google, "GPA.9", Outcome::productMismatch),
      refused(3, Store::apple, "1009", Outcome::notFound),
      refused(4, Store::apple, "x,y", Outcome::invalidID),
      refused(6, Store::apple, "1010", Outcome::otherApp),
  };
  auto outputs = writePurchaseOutputs(output(), records);

  // The count is of purchases, without the header line.
  EXPECT_EQ(outputs.purchases, (std::vector<OutputFile>{{output(), 3}}));
  ASSERT_TRUE(outputs.unresolved);
  EXPECT_EQ(*outputs.unresolved, (OutputFile{dir_.file("purchases-unresolved.csv"), 4}));
  // Ordered by App User ID, then export row: user-a's row 5, then user-b's rows 2 and 7, although
  // row 7 was given first. The Apple lines end in a bare comma because their product_type stays
  // empty.
  EXPECT_EQ(readFile(output()), std::string(kHeader) + "apple,user-a," + jws1 + ",\napple,user-b," + jws2 +
                                    ",\ngoogle,user-b,token-b,one_time_product\n");
  // Refused records are listed by export row, whatever order they came in, and the ID with a comma
  // is quoted like a purchase field.
  EXPECT_EQ(readFile(outputs.unresolved->path),
            "export_row,store,id,reason\n"
            "3,apple,1009,not found\n"
            "4,apple,\"x,y\",invalid transaction ID\n"
            "6,apple,1010,the App Store returned a transaction of another app\n"
            "9,google,GPA.9,the order's product differs from the export's\n");
  for (const auto& path : {output(), outputs.unresolved->path}) {
    // Mode 0600 gives access to the owner alone. The mask drops the file-type bits that st_mode
    // also holds.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"purchases.csv", "purchases-unresolved.csv"})) << "no temporary file";

  auto preflight = purchases::parsePurchases(readFile(output()));
  EXPECT_EQ(preflight.rows.size(), 3u);
  EXPECT_EQ(preflight.apple, 2);
  EXPECT_EQ(preflight.google, 1);
}

TEST_F(PurchaseOutputsTest, FieldsAreQuotedAsRFC4180) {
  // A comma, a quote, CR or LF puts the field in quotes, and a quote inside is doubled. A lone
  // quote thus becomes four: the opening one, two for the character and the closing one. A space
  // needs no quoting.
  struct Case {
    std::string value, field;
    bool readable;  // whether the purchase reader takes it as an App User ID and as a token
  } cases[] = {
      {"plain", "plain", true},
      {"a,b", "\"a,b\"", true},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", true},
      {"\"", "\"\"\"\"", true},
      {"line\nbreak", "\"line\nbreak\"", false},
      {"cr\rhere", "\"cr\rhere\"", false},
      {"in side", "in side", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // One directory per case, since a second write to the same path would be refused.
    TempDir dir;
    std::string path = dir.file("p.csv");
    writePurchaseOutputs(path, {fetched(2, Store::google, "GPA.1", c.value, c.value, ProductType::subscription)});
    EXPECT_EQ(readFile(path), std::string(kHeader) + "google," + c.field + "," + c.field + ",subscription\n");
    // For values with line breaks the check ends at the bytes: the quoting is still right, but the
    // purchase reader does not take them.
    if (!c.readable) continue;
    auto preflight = purchases::parsePurchases(readFile(path));
    ASSERT_EQ(preflight.rows.size(), 1u);
    EXPECT_EQ(preflight.rows[0].submission.appUserID, c.value);
    EXPECT_EQ(preflight.rows[0].submission.storePayload, c.value);
  }
}

// Small limits stand for the import's: each file within both, an App User ID's rows never split.
TEST_F(PurchaseOutputsTest, SplitsIntoPartsKeepingEachAppUserWhole) {
  const size_t kRow = 100, kHead = kHeader.size();
  // A user's rows join the current file if they all fit, else they open the next one. With 3 rows
  // a file, aabbc gives aa and bbc, because aa and bb together make 4. Both limits are inclusive:
  // 48 + 3 * 100 = 348 bytes hold abc exactly, while 347 leave room only for ab.
  struct Case {
    const char* name;
    std::string users;  // one letter per row, the App User ID of that row
    OutputLimits limits;
    std::vector<std::string> files;  // the users of each file, in order
  } cases[] = {
      {"all fit one file", "abbc", {4, kHead + 4 * kRow}, {"abbc"}},
      {"a row over the rows", "aabccc", {3, 1u << 20}, {"aab", "ccc"}},
      {"a user that would straddle", "aabbc", {3, 1u << 20}, {"aa", "bbc"}},
      {"one row each", "abc", {1, 1u << 20}, {"a", "b", "c"}},
      {"the bytes, to the byte", "abcd", {100, kHead + 3 * kRow}, {"abc", "d"}},
      {"the bytes, one short", "abc", {100, kHead + 3 * kRow - 1}, {"ab", "c"}},
      {"whole file one byte over", "abcd", {100, kHead + 4 * kRow - 1}, {"abc", "d"}},
      {"whole file at the bytes", "abcd", {100, kHead + 4 * kRow}, {"abcd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("out.csv");
    std::vector<FetchRecord> records;
    // Given in reverse: the files are ordered by App User ID, then export row.
    for (size_t i = c.users.size(); i-- > 0;) records.push_back(googleRow(c.users.substr(i, 1), 10 + i));
    auto outputs = writePurchaseOutputs(path, records, c.limits);
    EXPECT_FALSE(outputs.unresolved);
    ASSERT_EQ(outputs.purchases.size(), c.files.size());
    for (size_t f = 0; f < c.files.size(); ++f) {
      const auto& file = outputs.purchases[f];
      // The plain output name is used only when one file holds everything; otherwise the numbering
      // starts at 0001. The literal "000" will do while no case has ten parts.
      EXPECT_EQ(file.path, c.files.size() == 1 ? path : dir.file("out-000" + std::to_string(f + 1) + ".csv"));
      EXPECT_EQ(file.rows, static_cast<int64_t>(c.files[f].size()));
      EXPECT_LE(static_cast<size_t>(file.rows), c.limits.rows);
      EXPECT_EQ(fs::file_size(file.path), kHead + c.files[f].size() * kRow);
      EXPECT_LE(fs::file_size(file.path), c.limits.bytes);
      std::string users;
      for (const auto& user : usersOf(file.path)) users += user;
      EXPECT_EQ(users, c.files[f]);
    }
    EXPECT_FALSE(fs::exists(path) && c.files.size() > 1) << "parts only, when split";
  }
}

TEST_F(PurchaseOutputsTest, SameRecordsInAnyOrderGiveTheSameFiles) {
  // Users a and b get 5 rows each, c to g get 4, and the export rows fall from 40 to 11. At 10
  // rows a file the parts are ab, cd, ef and g, so the reversal tests grouping, splitting and row
  // order together.
  std::vector<FetchRecord> records;
  for (int i = 0; i < 30; ++i) records.push_back(googleRow(std::string(1, static_cast<char>('a' + i % 7)), 40 - i));
  // Both refusals have export row 3, so that number alone cannot fix their order: a sort that
  // leaves ties as given would list them differently after the reversal.
  records.push_back(refused(3, Store::apple, "1", Outcome::notFound));
  records.push_back(refused(3, Store::google, "GPA.1", Outcome::notFound));
  TempDir first, second;
  auto a = writePurchaseOutputs(first.file("p.csv"), records, {10, 1u << 20});
  std::reverse(records.begin(), records.end());
  auto b = writePurchaseOutputs(second.file("p.csv"), records, {10, 1u << 20});
  ASSERT_EQ(a.purchases.size(), b.purchases.size());
  for (size_t i = 0; i < a.purchases.size(); ++i) {
    EXPECT_EQ(readFile(a.purchases[i].path), readFile(b.purchases[i].path)) << i;
  }
  EXPECT_EQ(readFile(a.unresolved->path), readFile(b.unresolved->path));
}

TEST_F(PurchaseOutputsTest, AppUserWhoseRowsAloneExceedALimitIsAnErrorNamingIt) {
  // A payload of 0 keeps googleRow's token of 77 characters; another value sets the payload's
  // length in bytes.
  auto rows = [](const std::string& user, int count, size_t payload = 0) {
    std::vector<FetchRecord> records;
    for (int i = 0; i < count; ++i) {
      records.push_back(googleRow(user, 2 + i));
      if (payload) records.back().payload.resize(payload, 'p');
    }
    return records;
  };
  // Adds a user sorting before m and one sorting after. A writer that saved each part as it went
  // would already have written a's file on reaching m, which the check for an empty directory
  // would show.
  auto withOthers = [&](std::vector<FetchRecord> records) {
    auto before = rows("a", 1), after = rows("z", 1);
    records.insert(records.end(), before.begin(), before.end());
    records.insert(records.end(), after.begin(), after.end());
    return records;
  };
  const std::string tail = " per file; an App User ID's purchases are never split across files";
  // The limit is worded by size: rows with a thousands comma, bytes as a plain number or, for 2 <<
  // 20, as MiB. In the bytes case m needs 48 + 2 * 100 = 248 bytes against 48 + 199 = 247, one too
  // many.
  struct Case {
    const char* name;
    std::vector<FetchRecord> records;
    OutputLimits limits;
    std::string message;
  } cases[] = {
      {"rows",
       withOthers(rows("m", 3)),
       {2, 1u << 20},
       "the purchases of one App User ID (export row 2 and others) exceed the import's limit of 2 rows" + tail},
      {"bytes",
       withOthers(rows("m", 2)),
       {100, kHeader.size() + 199},
       "the purchases of one App User ID (export row 2 and others) exceed the import's limit of 247 bytes" + tail},
      {"mebibytes",
       withOthers(rows("m", 3, 1u << 20)),
       {100, 2u << 20},
       "the purchases of one App User ID (export row 2 and others) exceed the import's limit of 2 MiB" + tail},
      {"the import's rows",
       withOthers(rows("m", 20001)),
       {},
       "the purchases of one App User ID (export row 2 and others) exceed the import's limit of 20,000 rows" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { writePurchaseOutputs(output(), c.records, c.limits); }), c.message);
    EXPECT_TRUE(names().empty());
  }
}

// The import's own limit: 20,001 rows of users with three purchases each split after 6,666 users,
// and each part passes the purchase reader, which refuses a 20,001st row.
TEST_F(PurchaseOutputsTest, RealRowLimitSplitsTwentyThousandAndOneRows) {
  std::vector<FetchRecord> records;
  for (int i = 0; i < 20001; ++i) {
    char user[16];
    // The zero padding makes text order equal number order. Users 00000 to 06665 fill 6,666 * 3 =
    // 19,998 rows; the three of user-06666 would make 20,001, so they move to the second part and
    // two places stay unused.
    std::snprintf(user, sizeof user, "user-%05d", i / 3);
    records.push_back(fetched(2 + i, Store::google, "GPA." + std::to_string(i), "token-" + std::to_string(i), user,
                              ProductType::subscription));
  }
  auto outputs = writePurchaseOutputs(output(), records);
  EXPECT_EQ(outputs.purchases,
            (std::vector<OutputFile>{{dir_.file("purchases-0001.csv"), 19998}, {dir_.file("purchases-0002.csv"), 3}}));
  auto first = usersOf(outputs.purchases[0].path), second = usersOf(outputs.purchases[1].path);
  EXPECT_EQ(first.back(), "user-06665");
  EXPECT_EQ(second, (std::vector<std::string>(3, "user-06666")));
  EXPECT_EQ(names(), (std::set<std::string>{"purchases-0001.csv", "purchases-0002.csv"}));
}

TEST_F(PurchaseOutputsTest, NeverReplacesAnExistingFileAndWritesNothingThen) {
  std::vector<FetchRecord> records = {googleRow("a", 2), googleRow("b", 3),
                                      refused(4, Store::apple, "1", Outcome::notFound)};
  // With one row a file, a and b go to parts 0001 and 0002, so the second case clashes only at the
  // second part, and part 0001 must not be left behind either.
  struct Case {
    const char* name;
    std::string existing;
    OutputLimits limits;
  } cases[] = {
      {"the output", "purchases.csv", {}},
      {"a later part", "purchases-0002.csv", {1, 1u << 20}},
      {"the unresolved file", "purchases-unresolved.csv", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(dir_.file(c.existing), "mine\n");
    EXPECT_EQ(errorOf([&] { writePurchaseOutputs(output(), records, c.limits); }),
              dir_.file(c.existing) +
                  " already exists; the outputs never replace a file: move it away, or choose another --output");
    EXPECT_EQ(readFile(dir_.file(c.existing)), "mine\n");
    EXPECT_EQ(names(), std::set<std::string>{c.existing}) << "nothing written beside it";
    // Left in place, this file would stop the next case too, and the error could name the wrong
    // path.
    fs::remove(dir_.file(c.existing));
  }
  // A symbolic link is a file of that name too, even one that leads nowhere.
  fs::create_symlink(dir_.file("nowhere"), output());
  // fs::exists follows links and reports a dangling one as missing, so a check of that kind would
  // not notice this link. The next expectation shows that nothing was created through it.
  EXPECT_NE(errorOf([&] { writePurchaseOutputs(output(), records); }).find("already exists"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.file("nowhere")));
}

TEST_F(PurchaseOutputsTest, FailedWriteRemovesEveryFileOfTheCall) {
  // Two parts, the second larger than the file-size limit allows.
  std::vector<FetchRecord> records = {googleRow("a", 2), googleRow("b", 3), googleRow("b", 4), googleRow("b", 5)};
  std::string message;
  // At 3 rows a file, a is part 0001 and b's three rows are part 0002. The limit of 48 + 150 = 198
  // bytes lets the first through at 148 and stops the second, which needs 348.
  withFileSizeLimit(kHeader.size() + 150, [&] {
    message = errorOf([&] { writePurchaseOutputs(output(), records, {3, 1u << 20}); });
  });
  EXPECT_EQ(message.rfind("could not write " + dir_.file("purchases-0002.csv") + ": write ", 0), 0u) << message;
  EXPECT_TRUE(names().empty()) << "the first part and the temporary file are gone";
  // The same call works once the limit is gone. A part left over from the failure would have made
  // it refuse.
  EXPECT_EQ(writePurchaseOutputs(output(), records, {3, 1u << 20}).purchases.size(), 2u);
}

TEST_F(PurchaseOutputsTest, OnlyTheFilesThereAreRowsFor) {
  auto outputs = writePurchaseOutputs(output(), {refused(2, Store::google, "GPA.1", Outcome::notFound)});
  EXPECT_TRUE(outputs.purchases.empty()) << "a header alone is no purchase CSV the import takes";
  ASSERT_TRUE(outputs.unresolved);
  EXPECT_EQ(names(), std::set<std::string>{"purchases-unresolved.csv"});

  TempDir other;
  // An empty list is no error: the call returns no paths and leaves the directory as it was.
  outputs = writePurchaseOutputs(other.file("p.csv"), {});
  EXPECT_TRUE(outputs.purchases.empty());
  EXPECT_FALSE(outputs.unresolved);
  EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST_F(PurchaseOutputsTest, GooglePurchaseWithoutProductTypeIsRefused) {
  auto record = googleRow("a", 7);
  // A Google row carries its type in the last column, so an unknown type stops the whole call, and
  // the message points to the export row.
  record.productType = ProductType::unknown;
  EXPECT_EQ(errorOf([&] { writePurchaseOutputs(output(), {record}); }),
            "the Google purchase of export row 7 has no product type");
  EXPECT_TRUE(names().empty());
}

TEST(OutputNamesTest, PartsAndUnresolvedFileGoBeforeTheExtension) {
  // Only the last extension of the file name counts: the dot in out.d belongs to a directory, and
  // the one that begins .hidden starts no extension. A part keeps the output's extension, while
  // the unresolved file ends in .csv even for p.txt.
  struct Case {
    std::string output, part, unresolved;
  } cases[] = {
      {"p.csv", "p-0001.csv", "p-unresolved.csv"},
      {"out/p.csv", "out/p-0001.csv", "out/p-unresolved.csv"},
      {"out.d/p", "out.d/p-0001", "out.d/p-unresolved.csv"},
      {"p.tar.gz", "p.tar-0001.gz", "p.tar-unresolved.csv"},
      {".hidden", ".hidden-0001", ".hidden-unresolved.csv"},
      {"dir/.hidden", "dir/.hidden-0001", "dir/.hidden-unresolved.csv"},
      {"p.txt", "p-0001.txt", "p-unresolved.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputPartPath(c.output, 1), c.part) << c.output;
    EXPECT_EQ(unresolvedPath(c.output), c.unresolved) << c.output;
  }
  // Four digits are a minimum width, not a cap: 12 is padded to 0012 and 12345 stays whole.
  EXPECT_EQ(outputPartPath("p.csv", 12), "p-0012.csv");
  EXPECT_EQ(outputPartPath("p.csv", 12345), "p-12345.csv");
}

}  // namespace
}  // namespace quillbank::evidence
