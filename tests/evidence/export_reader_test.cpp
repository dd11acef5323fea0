// Reading transaction exports of both layouts.
#include "evidence/export_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "evidence/test_gzip.h"
#include "platform/crypto.h"
#include "platform/error.h"

namespace quillbank::evidence {
namespace {

using gzip_test::gzipMember;

// A row with its texts copied out of the reader's buffer.
struct Row {
  int64_t line;
  Store store;
  std::string user, transaction, original, product;
  ProductType type;
  Environment environment;
  int64_t startTime;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{line " << r.line << ", " << storeName(r.store) << ", " << r.user << ", " << r.transaction << ", "
               << r.original << ", " << r.product << ", " << productTypeName(r.type) << ", environment "
               << static_cast<int>(r.environment) << ", " << r.startTime << "}";
  }
};

// Either `error` is empty and `summary` is filled, or reading threw and `summary` keeps its
// defaults; `rows` then still holds what was delivered before the failure.
struct ReadOutcome {
  std::vector<Row> rows;
  ExportSummary summary;
  std::string error;  // when reading failed
};

// Turns a platform::Error into text, so that tests can compare messages; other exceptions pass
// through. Check `error` first where success is expected, since empty `rows` can also mean an
// export without rows.
ReadOutcome read(const std::string& data, const ExportLimits& limits = {}, size_t piece = SIZE_MAX) {
  ReadOutcome outcome;
  try {
    outcome.summary = readExport(
        platform::memorySource(data, piece),
        [&](const ExportRow& r) {
          outcome.rows.push_back({r.line, r.store, std::string(r.appUserId), std::string(r.transactionId),
                                  std::string(r.originalTransactionId), std::string(r.productId), r.productType,
                                  r.environment, r.startTime});
        },
        limits);
  } catch (const platform::Error& e) {
    outcome.error = e.what();
  }
  return outcome;
}

constexpr int64_t kMay1 = 1714564800000;  // 2024-05-01 12:00:00 UTC

// The rows spell their booleans differently, false and true against t and f, and both spellings
// must be understood.
const std::string kRevenueCat =
    "rc_original_app_user_id;rc_last_seen_app_user_id_alias;store;store_transaction_id;"
    "original_store_transaction_id;product_identifier;is_sandbox;is_auto_renewable;start_time;"
    "entitlement_identifiers\n"
    "user-1;alias;app_store;2000000000000002;2000000000000001;pro.monthly;false;true;2024-05-01 12:00:00;"
    "\"[\"\"pro\"\"]\"\n"
    "user-2;alias;play_store;GPA.1111-2222-3333-44444..1;GPA.1111-2222-3333-44444;coins;t;f;2024-05-01 12:00:00;[]\n";

const std::vector<Row> kRevenueCatRows = {
    {2, Store::apple, "user-1", "2000000000000002", "2000000000000001", "pro.monthly", ProductType::subscription,
     Environment::production, kMay1},
    {3, Store::google, "user-2", "GPA.1111-2222-3333-44444..1", "GPA.1111-2222-3333-44444", "coins",
     ProductType::oneTimeProduct, Environment::sandbox, kMay1},
};

// `Google` and `Sandbox` must match whatever their case. The quoted note holds a comma, so a
// reader that ignored quotes would count eight fields against seven columns.
const std::string kPlain =
    "platform,app_user_id,transaction_id,original_transaction_id,product_type,environment,notes\n"
    "apple,u1,2000000000000009,,,,\"free, text\"\n"
    "Google,u2,GPA.5555-6666-7777-88888,,subscription,Sandbox,\n";

// Empty optional columns come out as unknown, not as an error, and so does the start time, for
// which this header has no column.
const std::vector<Row> kPlainRows = {
    {2, Store::apple, "u1", "2000000000000009", "", "", ProductType::unknown, Environment::unknown, kUnknownTime},
    {3, Store::google, "u2", "GPA.5555-6666-7777-88888", "", "", ProductType::subscription, Environment::sandbox,
     kUnknownTime},
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text; otherwise turning LF into CR LF would find the
  // same LF forever. `from` must not be empty, as it would match at each step.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReadExport, ReadsBothLayoutsInTheirVariants) {
  const std::string commaRevenueCat = replaceAll(replaceAll(kRevenueCat, ";", ","), "\"[\"\"pro\"\"]\"", "pro");
  // `;store;` is matched with both its delimiters, so that store_transaction_id keeps its name.
  const std::string shoutedHeader = replaceAll(
      replaceAll(kRevenueCat, "rc_original_app_user_id;", " RC_Original_App_User_ID ;"), ";store;", ";\tStore  ;");
  struct Case {
    std::string name, data;
    ExportLayout layout;
    char delimiter;
    bool compressed;
    std::vector<Row> want;
  };
  // The two gzip members part at byte 100, in the middle of the header line, so their texts must
  // be joined before records are split. With semicolons in the plain layout, the quoted comma
  // becomes a semicolon too and stays protected by its quotes.
  std::vector<Case> cases = {
      {"RevenueCat, semicolons", kRevenueCat, ExportLayout::revenueCat, ';', false, kRevenueCatRows},
      {"RevenueCat, commas", commaRevenueCat, ExportLayout::revenueCat, ',', false, kRevenueCatRows},
      {"RevenueCat, gzip", gzipMember(kRevenueCat), ExportLayout::revenueCat, ';', true, kRevenueCatRows},
      {"RevenueCat, two gzip members", gzipMember(kRevenueCat.substr(0, 100)) + gzipMember(kRevenueCat.substr(100)),
       ExportLayout::revenueCat, ';', true, kRevenueCatRows},
      {"RevenueCat, byte-order mark", "\xEF\xBB\xBF" + kRevenueCat, ExportLayout::revenueCat, ';', false,
       kRevenueCatRows},
      {"RevenueCat, header case and spaces", shoutedHeader, ExportLayout::revenueCat, ';', false, kRevenueCatRows},
      {"RevenueCat, CR LF", replaceAll(kRevenueCat, "\n", "\r\n"), ExportLayout::revenueCat, ';', false,
       kRevenueCatRows},
      {"plain", kPlain, ExportLayout::plain, ',', false, kPlainRows},
      {"plain, semicolons", replaceAll(kPlain, ",", ";"), ExportLayout::plain, ';', false, kPlainRows},
      {"plain, gzip and byte-order mark", gzipMember("\xEF\xBB\xBF" + kPlain), ExportLayout::plain, ',', true,
       kPlainRows},
      {"plain, required columns only, in another order",
       "transaction_id,PLATFORM,App_User_Id\n2000000000000009,apple,u1\nGPA.5555-6666-7777-88888,google,u2\n",
       ExportLayout::plain,
       ',',
       false,
       {{2, Store::apple, "u1", "2000000000000009", "", "", ProductType::unknown, Environment::unknown, kUnknownTime},
        {3, Store::google, "u2", "GPA.5555-6666-7777-88888", "", "", ProductType::unknown, Environment::unknown,
         kUnknownTime}}},
      {"a header alone", "platform,app_user_id,transaction_id\n", ExportLayout::plain, ',', false, {}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{5}, SIZE_MAX}) {
      ReadOutcome got = read(c.data, {}, piece);
      // Stops here on a failure, since the summary checked below would only hold defaults.
      ASSERT_EQ(got.error, "") << c.name;
      EXPECT_EQ(got.rows, c.want) << c.name;
      EXPECT_EQ(got.summary.layout, c.layout) << c.name;
      EXPECT_EQ(got.summary.delimiter, c.delimiter) << c.name;
      EXPECT_EQ(got.summary.compressed, c.compressed) << c.name;
      EXPECT_EQ(got.summary.rows, static_cast<int64_t>(c.want.size())) << c.name;
      EXPECT_EQ(got.summary.rowErrorCount, 0) << c.name;
    }
  }
}

// The digest binds a resumed run to the same export, however it is compressed.
TEST(ReadExport, DigestsTheInflatedBytes) {
  // The digest and the byte count take in the byte-order mark, though no field shows it; the same
  // rows without the mark therefore have another digest.
  const std::string withMark = "\xEF\xBB\xBF" + kPlain;
  ReadOutcome plain = read(withMark), compressed = read(gzipMember(withMark));
  EXPECT_EQ(plain.summary.digest, platform::sha256Hex(withMark));
  EXPECT_EQ(compressed.summary.digest, plain.summary.digest);
  EXPECT_EQ(compressed.summary.bytes, withMark.size());
  EXPECT_NE(read(kPlain).summary.digest, plain.summary.digest);
}

TEST(ReadExport, CountsOtherStoresRowsPerStore) {
  const std::string header = "rc_original_app_user_id,store,store_transaction_id\n";
  std::string data = header + "u,stripe,sub_1\nu,promotional,p1\nu,stripe,sub_2\nu,amazon,a1\nu,rc_billing,r1\n" +
                     "u,app_store,1\nu,\"bad\nname\",x\n";
  ExportLimits limits;
  // `stripe`, `promotional` and `amazon` use up the three names. The later `rc_billing` and the
  // name with a line break are counted together under kOtherStores, which takes no place in the
  // limit. The total of 7 includes the six skipped rows.
  limits.maxStoreNames = 3;
  ReadOutcome got = read(data, limits);
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.rows.size(), 1u);
  std::map<std::string, int64_t> want = {{"stripe", 2}, {"promotional", 1}, {"amazon", 1}, {kOtherStores, 2}};
  EXPECT_EQ(got.summary.skippedRows, want);
  EXPECT_EQ(got.summary.rows, 7);
}

TEST(ReadExport, ListsRowErrorsWithTheirLinesAndReadsOn) {
  const std::string data =
      "rc_original_app_user_id,store,store_transaction_id,original_store_transaction_id,product_identifier,"
      "is_sandbox,is_auto_renewable,start_time\n"
      ",app_store,1,,,,,\n"                  // 2
      " padded ,app_store,1,,,,,\n"          // 3
      "u,,1,,,,,\n"                          // 4
      "u,app_store,,,,,,\n"                  // 5
      "u,app_store,has space,,,,,\n"         // 6
      "u,app_store,1,\"multi\nline\",,,,\n"  // 7, 8
      "u,app_store,1,,,maybe,,\n"            // 9
      "u,app_store,1,,,,yes,\n"              // 10
      "u,app_store,1,,,,,yesterday\n"        // 11
      "u,app_store,1,,,,\n"                  // 12
      "u,app_store,1\"x,,,,,\n"              // 13
      "u,app_store,1,,,,,\n"                 // 14: accepted
      "u,app_store,\"1,,,,,\n";              // 15: open to the end
  ReadOutcome got = read(data);
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0].line, 14);
  std::vector<std::pair<int64_t, std::string>> want = {
      {2, "the App User ID is missing"},
      {3, "the App User ID has surrounding white space, a control character or invalid UTF-8"},
      {4, "the store is missing"},
      {5, "the transaction ID is missing"},
      {6, "the transaction ID is not 1 to 256 printable ASCII characters without spaces"},
      {7, "the original transaction ID is not 1 to 256 printable ASCII characters without spaces"},
      {9, "is_sandbox must be true or false"},
      {10, "is_auto_renewable must be true or false"},
      {11, "start_time is not a date and time such as 2024-05-01 12:00:00"},
      {12, "the record has 7 fields where the header has 8"},
      {13, "a quote is misplaced (quoted fields must be enclosed whole, with inner quotes doubled)"},
      {15, "a quoted field is not closed before the end of the file"},
  };
  std::vector<std::pair<int64_t, std::string>> listed;
  for (const auto& e : got.summary.rowErrors) listed.emplace_back(e.line, e.reason);
  EXPECT_EQ(listed, want);
  EXPECT_EQ(got.summary.rowErrorCount, 12);
  EXPECT_EQ(got.summary.rows, 13);

  ExportLimits few;
  // The cap shortens the list but not the count, which still reaches 12.
  few.maxListedRowErrors = 2;
  ReadOutcome counted = read(data, few);
  EXPECT_EQ(counted.summary.rowErrors.size(), 2u);
  EXPECT_EQ(counted.summary.rowErrorCount, 12);
}

TEST(ReadExport, ChecksThePlainLayoutsValues) {
  // The first four rows fail on one value each, in the order of the reasons below. The last shows
  // that upper case is accepted.
  const std::string data =
      "platform,app_user_id,transaction_id,product_type,environment\n"
      "windows,u,1,,\n"
      ",u,1,,\n"
      "apple,u,1,consumable,\n"
      "apple,u,1,,staging\n"
      "google,u,GPA.1,ONE_TIME_PRODUCT,PRODUCTION\n";
  ReadOutcome got = read(data);
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0].type, ProductType::oneTimeProduct);
  EXPECT_EQ(got.rows[0].environment, Environment::production);
  std::vector<std::string> reasons;
  for (const auto& e : got.summary.rowErrors) reasons.push_back(e.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"the platform must be apple or google", "the platform is missing",
                                               "product_type must be subscription or one_time_product",
                                               "environment must be production or sandbox"}));
}

TEST(ReadExport, RowErrorsNeverQuoteTheRow) {
  const std::string user = "secret-user-7f3a";
  // Three different faults, with the user's ID in each row: a space before it, an environment that
  // contains it, and too few fields. The count is asserted first, as the search would pass on an
  // empty list.
  std::string data =
      "platform,app_user_id,transaction_id,environment\n"
      "apple, " +
      user + ",1,\napple," + user + ",1,x" + user + "\napple," + user + "\n";
  ReadOutcome got = read(data);
  ASSERT_EQ(got.summary.rowErrorCount, 3);
  for (const auto& e : got.summary.rowErrors) EXPECT_EQ(e.reason.find(user), std::string::npos) << e.reason;
}

TEST(ReadExport, RefusesHeadersOfNeitherLayout) {
  // The second header lacks store_transaction_id. The third is split at its first delimiter, the
  // semicolon, which leaves a comma inside a column name. The fourth opens a quote that swallows
  // the row after it, hence the different message.
  for (std::string header : {"user,store,transaction\n", "rc_original_app_user_id,store\n",
                             "platform;app_user_id,transaction_id\n", "\"platform\n"}) {
    ReadOutcome got = read(header + "x,y,z\n");
    EXPECT_EQ(got.error, header == "\"platform\n" ? "could not read the transaction export's header line"
                                                  : kUnknownExportColumnsMessage)
        << header;
  }
  EXPECT_EQ(read("").error, "transaction export is empty: it has no header line");
  EXPECT_EQ(read("\n\n").error, "transaction export is empty: it has no header line");
  // `Platform` is the same column as `platform`, since names are compared without case.
  EXPECT_EQ(read("platform,app_user_id,transaction_id,Platform\n").error,
            "transaction export header names platform more than once");
  // The other layout's columns, or a repeat of a column nobody reads, are no fault.
  EXPECT_EQ(read("platform,app_user_id,transaction_id,store,x,x\n").error, "");
}

TEST(ReadExport, StopsAtItsLimits) {
  const std::string header = "platform,app_user_id,transaction_id\n";
  const std::string row = "apple,u,1\n";
  ExportLimits limits;
  // Limits are inclusive: the third row passes and the fourth ends the reading with an error.
  limits.maxRows = 3;
  EXPECT_EQ(read(header + row + row + row, limits).error, "");
  EXPECT_EQ(read(header + row + row + row + row, limits).error,
            "transaction export exceeds 3 rows; split it into separate files");
  ExportLimits bytes;
  // 36 bytes of header and 10 of row make 46. The added line feed is byte 47: it makes no record
  // but still counts, and for gzip it is the inflated size that is measured.
  bytes.maxBytes = (header + row).size();
  EXPECT_EQ(read(header + row, bytes).error, "");
  EXPECT_EQ(read(header + row + "\n", bytes).error, "transaction export exceeds 46 bytes after decompression");
  EXPECT_EQ(read(gzipMember(header + row + "\n"), bytes).error,
            "transaction export exceeds 46 bytes after decompression");
  std::string many = header;
  for (int i = 0; i <= 1000; ++i) many += row;
  EXPECT_EQ(read(many, ExportLimits{.maxRows = 1000}).error,
            "transaction export exceeds 1,000 rows; split it into separate files");

  ExportLimits record;
  // The header is held to this limit too. Unlike the limits above, it faults one row and reading
  // goes on: the second row has 8 + 40 = 48 bytes, the others 9.
  record.maxRecordBytes = 40;  // the header's 35 fit
  ReadOutcome got = read(header + "apple,u,1\napple,u," + std::string(40, '9') + "\napple,u,2\n", record);
  EXPECT_EQ(got.rows.size(), 2u);
  ASSERT_EQ(got.summary.rowErrors.size(), 1u);
  EXPECT_EQ(got.summary.rowErrors[0].reason, "the record is longer than 40 bytes");
  // The 1,048,577 digits alone are one byte over the default, which the message gives in MiB.
  ReadOutcome atDefault = read(header + "apple,u," + std::string((1 << 20) + 1, '9') + "\napple,u,2\n");
  ASSERT_EQ(atDefault.summary.rowErrors.size(), 1u);
  EXPECT_EQ(atDefault.summary.rowErrors[0].reason, "the record is longer than 1 MiB");
  EXPECT_EQ(atDefault.rows.size(), 1u);
}

TEST(ReadExport, ReportsBrokenGzipStreams) {
  const std::string member = gzipMember(kPlain);
  // A gzip member ends in a CRC-32 and a length of four bytes each. Cutting four bytes leaves all
  // the compressed text and drops only the length, and this must still be an error.
  EXPECT_EQ(read(member.substr(0, member.size() - 4)).error,
            "transaction export is truncated: its gzip stream ends early");
  // After a member only another member may follow, as in the two-member case above; other bytes
  // are refused.
  EXPECT_EQ(read(member + "junk").error, "transaction export is not valid gzip data");
}

TEST(ReadExport, StopsWhenTheContextEnds) {
  platform::Context context;
  // The export itself is well formed, so only the cancelled context can cause the error. read()
  // takes no context, hence the direct call.
  context.cancel();
  EXPECT_THROW(readExport(
                   platform::memorySource(kPlain), [](const ExportRow&) {}, {}, &context),
               platform::Error);
}

}  // namespace
}  // namespace quillbank::evidence
