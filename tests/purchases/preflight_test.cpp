/*
 * Feeds parsePurchases with CSV text and checks what comes back: rows, counts and digests for an
 * accepted file, the exact message for a refused one. Two helpers turn a throw into a value that
 * can be compared: errorOf keeps the text of the first fault, refusalOf also the later faults and
 * what ended the check. Expected digests are computed afresh with SHA-256 from the input or from
 * the rows' texts. The last two tests look at the raw bytes of the buffer after a success and
 * after a throw. The tests build their own input and can run in any order.
 */
#include "purchases/preflight.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/page_buffer.h"
#include "purchase_fixtures.h"
#include "purchases/submission.h"

namespace quillbank::purchases {
namespace {

using namespace fixtures;

// Returns the message with which parsePurchases refuses the text. Exceptions other than
// platform::Error pass through and fail the calling test.
std::string errorOf(std::string_view csv) {
  try {
    parsePurchases(csv);
  } catch (const platform::Error& e) {
    return e.what();
  }
  // An accepted file gives the empty string, so a test that expects a message fails on it by plain
  // comparison.
  return "";
}

// One refused file. The message is compared whole, so a change of wording in the parser has to be
// repeated here.
struct FailureCase {
  const char* name;
  // Owns its text, because the cases are put together from temporaries.
  std::string csv;
  std::string message;
};

// A well-formed Apple token for cases whose fault lies elsewhere: under the platform "Apple" it
// shows that the spelling alone is refused, and with ".x" added that a fourth segment is.
const std::string kJWS = appleJWS("com.example.app", "2000000001", "1000000001");

// Builds one file per fault. Faults in a row are named by the line the row starts on, so the first
// row after the header is row 2, and two blank lines push it to row 4. CSV syntax faults name the
// number of records read before them, with the header counted: a bad first row comes "after record
// 1", a bad second row "after record 2".
std::vector<FailureCase> failureCases() {
  std::string header(kHeader);
  // The size cases go just past their limits. 131073 bytes is one more than 128 KiB. The JSON
  // around "pad" takes 45 bytes, so 65500 filler bytes make 65545, nine over 64 KiB; in base64
  // that is still under 128 KiB, so the limit on the decoded payload is the one that answers.
  return {
      {"empty file", "", "purchase CSV must be nonempty and at most 64 MiB"},
      {"only a header", header, "purchase CSV contains no purchase records"},
      {"field count", header + "google,u1,tok1\n", "invalid CSV record after record 1"},
      {"field count after a row", header + googleRow("u1", "tok1") + "google,u2,tok2,subscription,x\n",
       "invalid CSV record after record 2"},
      {"quote inside bare field", header + "google,u\"1,tok1,subscription\n", "invalid CSV record after record 1"},
      {"text after closing quote", header + "google,\"u1\"x,tok1,subscription\n", "invalid CSV record after record 1"},
      {"unterminated quote", header + "google,\"u1,tok1,subscription\n", "invalid CSV record after record 1"},
      {"leading space before quote", header + "google, \"u1\",tok1,subscription\n",
       "invalid CSV record after record 1"},
      {"empty app user id", header + googleRow("", "tok1"),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"blank payload", header + googleRow("u1", " \t "),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"513-byte app user id in fewer characters",
       header + googleRow(
                    std::string(171, 'a') +
                        [] {
                          std::string s;
                          // Two bytes for one character: 171 + 171 * 2 = 513 bytes in 342
                          // characters. A limit counted in characters would let this through.
                          for (int i = 0; i < 171; ++i) s += "\xC3\xA9";
                          return s;
                        }(),
                    "tok1"),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"control character in app user id",
       header + googleRow("u\x01"
                          "1",
                          "tok1"),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"invalid UTF-8 in payload", header + googleRow("u1", "tok\xFF"),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"payload over 128 KiB", header + googleRow("u1", std::string(131073, 't')),
       "row 2: App User ID (up to 512 bytes) and store payload (up to 128 KiB) are required"},
      {"app user id with leading space", header + googleRow(" u1", "tok1"),
       "row 2: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten"},
      {"app user id with trailing no-break space", header + googleRow("u1\xC2\xA0", "tok1"),
       "row 2: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten"},
      {"capitalised platform", header + "Apple,u1," + kJWS + ",\n", "row 2: platform must be apple or google"},
      {"unknown platform", header + "amazon,u1,tok1,\n", "row 2: platform must be apple or google"},
      {"apple with two segments", header + appleRow("u1", "eyJhIjoxfQ.eyJhIjoxfQ"),
       "row 2: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported"},
      {"apple with empty signature", header + appleRow("u1", "eyJhIjoxfQ.eyJhIjoxfQ."),
       "row 2: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported"},
      {"apple with empty header segment", header + appleRow("u1", ".eyJhIjoxfQ.c2ln"),
       "row 2: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported"},
      {"apple with four segments", header + appleRow("u1", kJWS + ".x"),
       "row 2: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported"},
      {"legacy receipt blob", header + appleRow("u1", "MIIT0QYJKoZIhvcNAQcCoIITwjCCE74CAQEx"),
       "row 2: Apple requires a StoreKit 2 signed transaction JWS; legacy receipt blobs are not supported"},
      {"padded payload segment",
       header + appleRow("u1", "h." + base64url(R"({"bundleId":"b","transactionId":"1"})") + "=.s"),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"standard alphabet", header + appleRow("u1", "h.eyJ+/w.s"),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"impossible length",
       header + appleRow("u1", "h." + base64url(R"({"bundleId":"b","transactionId":"1"})") + "A.s"),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"empty payload segment", header + appleRow("u1", "h..s"),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"missing transactionId", header + appleRow("u1", jws(R"({"bundleId":"com.example"})")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"empty bundleId", header + appleRow("u1", jws(R"({"bundleId":"","transactionId":"1"})")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"numeric transactionId", header + appleRow("u1", jws(R"({"bundleId":"b","transactionId":1})")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"object originalTransactionId",
       header + appleRow("u1", jws(R"({"bundleId":"b","transactionId":"1","originalTransactionId":{}})")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"payload is an array", header + appleRow("u1", jws(R"([{"bundleId":"b","transactionId":"1"}])")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"payload is not JSON", header + appleRow("u1", jws("bundleId=b")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"payload with trailing text", header + appleRow("u1", jws(R"({"bundleId":"b","transactionId":"1"} x)")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"payload over 64 KiB",
       header + appleRow("u1", jws(R"({"bundleId":"b","transactionId":"1","pad":")" + std::string(65500, 'p') + "\"}")),
       "row 2: Apple signed transaction structure is invalid; the server still verifies its signature"},
      {"google without product type column", "platform,app_user_id,store_payload\ngoogle,u1,tok1\n",
       "row 2: Google product_type must be subscription or one_time_product"},
      {"google with other product type", header + googleRow("u1", "tok1", "consumable"),
       "row 2: Google product_type must be subscription or one_time_product"},
      {"google product type in capitals", header + googleRow("u1", "tok1", "SUBSCRIPTION"),
       "row 2: Google product_type must be subscription or one_time_product"},
      {"google token for two users", header + googleRow("u1", "tok1") + googleRow("u2", "tok1", "one_time_product"),
       "row 3: the same purchase is assigned to different App User IDs; resolve identity ownership before importing"},
      {"same token after trimming", header + googleRow("u1", "tok1") + googleRow("u2", " tok1 "),
       "row 3: the same purchase is assigned to different App User IDs; resolve identity ownership before importing"},
      {"apple lineage for two users",
       header + appleRow("u1", appleJWS("com.example", "11", "10")) +
           appleRow("u2", appleJWS("com.example", "12", "10")),
       "row 3: the same purchase is assigned to different App User IDs; resolve identity ownership before importing"},
      {"apple transaction re-signed for another user",
       header + appleRow("u1", appleJWS("com.example", "11", "", "c2ln")) +
           appleRow("u2", appleJWS("com.example", "11", "", "b3RoZXI")),
       "row 3: the same purchase is assigned to different App User IDs; resolve identity ownership before importing"},
      {"row number is the line", header + "\n\n" + googleRow("u1", "tok1", "x"),
       "row 4: Google product_type must be subscription or one_time_product"},
  };
}

// Compares whole messages, so a file refused for a different reason than the intended one fails as
// well.
TEST(ParsePurchasesTest, RefusesEachFaultWithItsMessage) {
  for (const auto& c : failureCases()) {
    EXPECT_EQ(errorOf(c.csv), c.message) << c.name;
  }
}

// Puts a marker value where the parser will object to it and looks for it in the message. Customer
// identifiers and purchase tokens must not reach logs or screens by way of an error text.
TEST(ParsePurchasesTest, MessagesNeverQuoteFileValues) {
  std::string secretish = "SECRET-VALUE-123";
  // The marker stands in turn in a padded App User ID, in all three values of a row with a bad
  // product type, in an Apple payload that is no JWS, in a header column and in a quoted field
  // with text behind it.
  std::vector<std::string> files = {
      std::string(kHeader) + googleRow(" " + secretish, "tok"),
      std::string(kHeader) + googleRow(secretish, secretish, secretish),
      std::string(kHeader) + appleRow(secretish, secretish),
      "platform," + secretish + "\n",
      std::string(kHeader) + "google,\"" + secretish + "\"x,t,subscription\n",
  };
  for (const auto& file : files) {
    std::string message = errorOf(file);
    // Needed for the next check to mean anything: an accepted file gives an empty message, in
    // which the marker is not found either.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find(secretish), std::string::npos) << message;
  }
}

// One file mixes what a valid file may contain: a blank line, padded fields, both line endings, a
// quoted comma, a quoted line break and a last row without a line feed.
TEST(ParsePurchasesTest, ReadsRowsWithTheirLinesValuesAndCounts) {
  std::string apple = appleJWS("com.example.app", "2000000001", "1000000001");
  std::string csv = std::string(kHeader) +
                    "\n"                                       // line 2: skipped
                    " google ,user-1, tok1 ,\tsubscription\n"  // line 3
                    "apple,user-2," +
                    apple + ",subscription\r\n" +                        // line 4: Apple drops its type
                    "google,\"user,3\",tok2,\"one_time_product\r\n\"\n"  // lines 5-6
                    "google,user-1,tok1,subscription";                   // line 7, no final LF
  auto result = parsePurchases(csv);
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_EQ(result.rows[0].number, 3);
  EXPECT_EQ(result.rows[1].number, 4);
  EXPECT_EQ(result.rows[2].number, 5);
  EXPECT_EQ(result.rows[3].number, 7);

  const auto& google = result.rows[0].submission;
  EXPECT_EQ(google.platform, "google");
  EXPECT_EQ(google.appUserID, "user-1");
  EXPECT_EQ(google.storePayload, "tok1");
  EXPECT_EQ(google.productType, "subscription");
  // The row digest is taken over this JSON text, with the keys in this order and the values after
  // trimming. Spelling it out pins the encoding itself; a comparison with encodeSubmission would
  // follow any change made there.
  EXPECT_EQ(
      result.rows[0].digest,
      platform::sha256Hex(
          R"({"platform":"google","app_user_id":"user-1","store_payload":"tok1","product_type":"subscription"})"));

  // The file says "subscription" here, but the type is dropped for Apple. The JSON that is hashed
  // then leaves out the product_type key instead of carrying an empty value.
  EXPECT_EQ(result.rows[1].submission.productType, "");
  EXPECT_EQ(result.rows[1].digest,
            platform::sha256Hex(R"({"platform":"apple","app_user_id":"user-2","store_payload":")" + apple + "\"}"));
  // The comma inside the quotes belongs to the value. The line break inside the quoted type on the
  // next line is trimmed like other surrounding whitespace.
  EXPECT_EQ(result.rows[2].submission.appUserID, "user,3");
  EXPECT_EQ(result.rows[2].submission.productType, "one_time_product");

  // The counts by platform include repeated rows: 1 + 3 = 4, the number of rows.
  EXPECT_EQ(result.apple, 1);
  EXPECT_EQ(result.google, 3);
  EXPECT_EQ(result.duplicates, 1) << "row 7 repeats row 3";
  // Row 3 is padded with spaces and a tab, row 7 is not. Equal digests show that repeats are
  // recognised by the trimmed values and not by the bytes of the line.
  EXPECT_EQ(result.rows[3].digest, result.rows[0].digest);
  // In contrast to the row digests, this one covers the file as it stands, with padding, blank
  // line and carriage returns.
  EXPECT_EQ(result.fileDigest, platform::sha256Hex(csv));
}

// Parses the same text with and without the mark. Rows must not differ, or the mark would have
// become part of the first column's name or shifted the lines.
TEST(ParsePurchasesTest, ByteOrderMarkIsSkippedButCountsInTheFileDigest) {
  std::string csv = std::string(kHeader) + googleRow("u1", "tok1");
  auto plain = parsePurchases(csv);
  auto marked = parsePurchases("\xEF\xBB\xBF" + csv);
  ASSERT_EQ(marked.rows.size(), 1u);
  EXPECT_EQ(marked.rows[0].number, plain.rows[0].number);
  EXPECT_EQ(marked.rows[0].digest, plain.rows[0].digest);
  // The mark is three more bytes of the file, so two files that give equal rows still have
  // different file digests.
  EXPECT_NE(marked.fileDigest, plain.fileDigest);
  EXPECT_EQ(marked.fileDigest, platform::sha256Hex("\xEF\xBB\xBF" + csv));
}

// The accepted side of the limits whose refused side is in failureCases: 512 bytes of App User ID,
// 131072 of payload and 65536 of decoded Apple JSON.
TEST(ParsePurchasesTest, AcceptsBoundaryValues) {
  std::string auid512;
  for (int i = 0; i < 256; ++i) auid512 += "\xC3\xA9";  // 256 characters, 512 bytes
  // The JSON without its filler is 45 bytes long: 43 up to the opening quote of the pad value and
  // 2 to close it. With 65536 - 45 filler bytes it comes to exactly 64 KiB. Whoever changes a key
  // or value here must adjust the 45.
  std::string csv =
      std::string(kHeader) + googleRow(auid512, std::string(131072, 't')) +
      appleRow("u2", jws(R"({"bundleId":"b","transactionId":"1","pad":")" + std::string(65536 - 45, 'p') + "\"}"));
  auto result = parsePurchases(csv);
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].submission.appUserID.size(), 512u);
}

TEST(ParsePurchasesTest, OwnershipAllowsTheSameUserAndOtherBundles) {
  std::string csv = std::string(kHeader) + appleRow("u1", appleJWS("com.example", "11", "10")) +
                    appleRow("u1", appleJWS("com.example", "12", "10")) +  // same lineage, same user
                    appleRow("u2", appleJWS("com.other", "11", "10")) +    // another bundle
                    googleRow("u1", "tok1") + googleRow("u1", "tok1");     // same token, same user
  auto result = parsePurchases(csv);
  // A repeated row is counted as a duplicate and still kept, hence five rows. The two Apple rows
  // of one lineage are not duplicates, since their payloads differ.
  EXPECT_EQ(result.rows.size(), 5u);
  EXPECT_EQ(result.duplicates, 1);
  EXPECT_EQ(result.apple, 3);
  EXPECT_EQ(result.google, 2);
}

// Large files are checked with a second thread; the outcome must be that of a plain pass.
TEST(ParsePurchasesTest, RecordLimitIsTwentyThousand) {
  // The limit applies to data rows: 20,000 of them pass although the header makes 20,001 records.
  // Syntax messages, on the other hand, do count the header.
  std::string csv(kHeader);
  for (int i = 0; i < 20000; ++i) {
    csv += googleRow("u" + std::to_string(i), "token-" + std::to_string(i) + std::string(40, 'x'));
  }
  // Keeps the input above 1 MiB, so that shortening the rows cannot quietly turn this into a test
  // of a small file.
  ASSERT_GT(csv.size(), 1u << 20);
  auto result = parsePurchases(csv);
  ASSERT_EQ(result.rows.size(), 20000u);
  EXPECT_EQ(result.fileDigest, platform::sha256Hex(csv));
  // ASSERT stops at the first wrong digest instead of reporting up to 20,000 of them.
  for (const auto& row : result.rows) ASSERT_EQ(row.digest, platform::sha256Hex(encodeSubmission(row.submission)));
  // The extra row is valid in itself, so nothing but the count can refuse the file.
  csv += googleRow("u-extra", "token-extra");
  EXPECT_EQ(errorOf(csv), "purchase CSV exceeds 20,000 records; split it into separate files");
}

// Two faults of different kinds stand next to each other, in both orders. Whichever comes first in
// the file must be reported, even if the other kind is found sooner when the work is divided
// between threads.
TEST(ParsePurchasesTest, LargeFileReportsTheFirstFaultInFileOrder) {
  std::string rows;
  for (int i = 0; i < 15000; ++i)
    rows += googleRow("u" + std::to_string(i), "token-" + std::to_string(i) + std::string(60, 'x'));
  std::string conflict = googleRow("someone-else", "token-7" + std::string(60, 'x'));  // row 15002
  std::string invalid = googleRow("u", "tok", "consumable");                           // row 15003
  EXPECT_EQ(errorOf(std::string(kHeader) + rows + conflict + invalid),
            "row 15002: the same purchase is assigned to different App User IDs; resolve identity ownership before "
            "importing");
  EXPECT_EQ(errorOf(std::string(kHeader) + rows + invalid + conflict),
            "row 15002: Google product_type must be subscription or one_time_product");
  // An unterminated quote makes the rest of the file unreadable, yet the ownership fault before it
  // still comes first.
  EXPECT_EQ(errorOf(std::string(kHeader) + rows + conflict + "google,\"u\n"),
            "row 15002: the same purchase is assigned to different App User IDs; resolve identity ownership before "
            "importing");
}

// The whole refusal of a file: its first fault and what comes with it.
struct Refusal {
  // Text of the first fault in file order, whether it concerns a row or the file itself.
  std::string error;
  // Messages of the next refused rows in file order, twenty at most.
  std::vector<std::string> furtherRows;
  // Number of refused rows beyond those listed in furtherRows.
  int64_t unlistedRows = 0;
  // The file fault that ended the check after an earlier row fault, such as broken CSV or too many
  // records. Empty if the file was read to its end, or if the file fault came first and is itself
  // the error.
  std::string stoppedBy;
  // Compares all four members, so one EXPECT_EQ covers the whole refusal and an unexpected extra
  // row cannot slip by.
  bool operator==(const Refusal&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it. The brackets make empty texts visible.
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
  out << r.error << " | further:";
  for (const auto& row : r.furtherRows) out << " [" << row << "]";
  return out << " | unlisted " << r.unlistedRows << " | stopped by [" << r.stoppedBy << "]";
}

// Like errorOf, but catches the more specific PreflightError, whose extra members the tests below
// compare.
Refusal refusalOf(std::string_view csv) {
  try {
    parsePurchases(csv);
  } catch (const PreflightError& e) {
    return {e.what(), e.furtherRows, e.unlistedRows, e.stoppedBy};
  }
  // Records the failure without leaving the function, so the caller can go on to its other cases.
  // The empty Refusal returned next matches none of the expected ones.
  ADD_FAILURE() << "accepted";
  return {};
}

// Both texts begin with the colon, to be appended to "row " and a number.
const char* const kOwnership =
    ": the same purchase is assigned to different App User IDs; resolve identity ownership before importing";
const char* const kPlatform = ": platform must be apple or google";

// Record faults and ownership faults interleaved with good rows: the first is the error, the next
// twenty follow in file order, the rest are counted.
TEST(ParsePurchasesTest, RefusalListsTheRowsAfterTheFirstFault) {
  std::string csv(kHeader);
  std::vector<std::string> faults;  // in file order
  // The header's line. It is raised once for the good row and once more, by the pre-increment,
  // within the message of the refused row.
  int line = 1;
  for (int i = 0; i < 26; ++i) {
    csv += googleRow("u" + std::to_string(i), "token-" + std::to_string(i));
    ++line;
    if (i % 2) {
      csv += googleRow("someone-else", "token-" + std::to_string(i));  // claims the row above's purchase
      faults.push_back("row " + std::to_string(++line) + kOwnership);
    } else {
      csv += "amazon,u,t,\n";
      faults.push_back("row " + std::to_string(++line) + kPlatform);
    }
  }
  ASSERT_EQ(faults.size(), 26u);
  // Of 26 faults the first is the error, faults[1] to faults[20] (rows 5 to 43) are listed, and
  // the remaining 26 - 1 - 20 = 5 are counted. The end iterator begin() + 21 is exclusive.
  EXPECT_EQ(refusalOf(csv), (Refusal{faults[0], {faults.begin() + 1, faults.begin() + 21}, 5, ""}));

  // Only the first fault: nothing comes with it.
  EXPECT_EQ(refusalOf(std::string(kHeader) + googleRow("u1", "tok1") + "amazon,u,t,\n"),
            (Refusal{"row 3: platform must be apple or google", {}, 0, ""}));
}

// A refused row claims no purchase, so that it cannot make a later row fail in its place; a fault
// of the file itself ends the check and comes last.
TEST(ParsePurchasesTest, RefusalIsSoundAfterEachKindOfFault) {
  std::string header(kHeader);
  // The refused row counts towards the limit: with the 20,000 good rows after it there are 20,001
  // records.
  std::string limit = header + googleRow(" u", "t");
  for (int i = 0; i < 20000; ++i) limit += googleRow("u" + std::to_string(i), "tok" + std::to_string(i));
  struct Case {
    const char* name;
    std::string csv;
    // Members left out of a case's braces keep their defaults. A case that gives just the error
    // therefore also demands that no further row is refused and nothing stopped the check.
    Refusal refusal;
  };
  // In the lineage case row 3 fails because u1 owns original transaction 10. Had it kept its claim
  // on transaction 12, row 4 would be refused for u3 as well. In the syntax case the header and
  // two rows make three records, and the bad platform after the broken line is not reported, as
  // reading has ended there.
  const Case cases[] = {
      {"a row refused for its App User ID claims nothing",
       header + googleRow(" u1", "tok1") + googleRow("u2", "tok1"),
       {"row 2: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten"}},
      {"a row refused for its lineage gives up its transaction too",
       header + appleRow("u1", appleJWS("com.example", "11", "10")) +
           appleRow("u2", appleJWS("com.example", "12", "10")) + appleRow("u3", appleJWS("com.example", "12")),
       {std::string("row 3") + kOwnership}},
      {"a copy of a refused row is still refused",
       header + appleRow("u1", appleJWS("com.example", "11")) +
           appleRow("u2", appleJWS("com.example", "11", "", "c2ln")) +
           appleRow("u3", appleJWS("com.example", "11", "", "c2ln")),
       {std::string("row 3") + kOwnership, {std::string("row 4") + kOwnership}}},
      {"every row refused",
       header + "amazon,u,t,\n" + googleRow("u", "t", "consumable"),
       {"row 2: platform must be apple or google",
        {"row 3: Google product_type must be subscription or one_time_product"}}},
      {"CSV syntax after a fault: counted among the records read",
       header + "amazon,u,t,\n" + googleRow("u1", "tok1") + "google,u2\n" + "amazon,u,t,\n",
       {"row 2: platform must be apple or google", {}, 0, "invalid CSV record after record 3"}},
      {"the record limit after a fault",
       limit,
       {"row 2: remove surrounding whitespace from the App User ID explicitly; identities are not rewritten",
        {},
        0,
        "purchase CSV exceeds 20,000 records; split it into separate files"}},
      {"a file fault first: nothing comes with it",
       header + "google,u2\n" + "amazon,u,t,\n",
       {"invalid CSV record after record 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(refusalOf(c.csv), c.refusal) << c.name;
}

// Tests both sides of the limit with a file of valid rows, so that the accepted half passes all
// other checks too.
TEST(ParsePurchasesTest, FileSizeLimitIsSixtyFourMiB) {
  // Rows with large unique tokens, the last two sized to end the file at exactly 64 MiB.
  const size_t limit = 64u << 20;
  std::string csv(kHeader);
  // Makes a row whose length can be set to the byte through the filler. The number i keeps users
  // and tokens distinct, so no ownership fault can arise.
  auto row = [&](int i, size_t filler) {
    return "google,u" + std::to_string(i) + ",tok" + std::to_string(i) + "-" + std::string(filler, 't') +
           ",subscription\n";
  };
  // Stops with at most 200,000 bytes to go, which two rows can fill. One row could not: its
  // payload might exceed 128 KiB.
  int i = 0;
  while (limit - csv.size() > 200000) csv += row(i++, 100000);
  // What the last two rows take up without filler. It is measured with their real numbers, since
  // the digits of i add to the length.
  size_t fixed = row(i, 0).size() + row(i + 1, 0).size();
  size_t filler = limit - csv.size() - fixed;
  csv += row(i, filler / 2);
  // Takes the odd byte if there is one: a filler of 101 is split into 50 and 51.
  csv += row(i + 1, filler - filler / 2);
  ASSERT_EQ(csv.size(), limit);
  EXPECT_NO_THROW(parsePurchases(csv));
  // Goes in before the final line feed and spoils the last product type as well. That the size is
  // reported and not the type shows that the size is checked before the rows.
  csv.insert(csv.size() - 1, "x");
  EXPECT_EQ(errorOf(csv), "purchase CSV must be nonempty and at most 64 MiB");
}

// A file is parsed where it was read: the rows' texts are written over its bytes while a second
// thread still hashes them, and afterwards nothing of the file but those texts is left.

// The texts a preflight keeps, in storage order.
std::string keptTexts(const Preflight& result) {
  // Joined without separators, because the buffer is expected to hold the texts without gaps. The
  // order of the appends must match the order in which the parser stores a row's fields.
  std::string texts;
  for (const auto& row : result.rows) {
    const auto& s = row.submission;
    texts.append(s.platform).append(s.appUserID).append(s.storePayload).append(s.productType);
  }
  return texts;
}

// Checks that hashing and overwriting do not get in each other's way. If a text were written over
// bytes not yet hashed, one of the digests compared here would come out wrong.
TEST(PreflightInPlaceTest, TextsOverwriteTheFileButNotItsDigests) {
  std::string csv = largeCSV();
  Preflight result = parsePurchases(csv);
  // The file digest and the row digests saw the bytes as read, not the texts written over them.
  EXPECT_EQ(result.fileDigest, platform::sha256Hex(csv));
  // 4000 pairs and one repeated Google row. ASSERT, because rows[1] and rows.back() are used
  // below.
  ASSERT_EQ(result.rows.size(), 8001u);
  EXPECT_EQ(result.apple, 4000);
  EXPECT_EQ(result.google, 4001);
  EXPECT_EQ(result.duplicates, 1);
  for (const auto& row : result.rows) {
    // Encodes the texts as they now stand in the buffer. A text overwritten by a later row would
    // no longer match its digest.
    ASSERT_EQ(row.digest, platform::sha256Hex(encodeSubmission(row.submission)));
  }
  // Row 1 is the first Google row. Its quoted comma is kept, and the line break at the end of its
  // token is trimmed.
  EXPECT_EQ(result.rows[1].submission.appUserID, "user,0");
  EXPECT_EQ(result.rows[1].submission.storePayload, "token-0" + std::string(1500, 'a'));
  EXPECT_EQ(result.rows.back().submission.storePayload, "token-1" + std::string(1500, 'b'));

  // The texts lie front to back from the start of the buffer; every other byte is zero.
  std::string texts = keptTexts(result);
  // Spans the capacity and not just the length of the file, so bytes behind the file's end are
  // checked too.
  std::string_view storage(result.storage.data(), result.storage.capacity());
  EXPECT_EQ(storage.substr(0, texts.size()), texts);
  EXPECT_EQ(storage.find_first_not_of('\0', texts.size()), std::string_view::npos);
}

// Parses in a buffer the test holds itself, so that its bytes can be read after the throw. No
// purchase data may stay behind when a file is refused.
TEST(PreflightInPlaceTest, FailureLeavesOnlyZeros) {
  struct Case {
    std::string name, csv, error;
  };
  std::string csv = largeCSV();
  std::vector<Case> cases = {
      // Late in a large file: texts already written, the helper thread at work.
      {"record fault", csv + googleRow("u", "tok", "consumable"),
       "row 12004: Google product_type must be subscription or one_time_product"},
      {"ownership fault", csv + googleRow("other", "\"token-1" + std::string(1500, 'b') + "\n\""),
       "row 12004: the same purchase is assigned to different App User IDs; resolve identity ownership before "
       "importing"},
      {"small file", std::string(kHeader) + googleRow("u", "tok", "consumable"),
       "row 2: Google product_type must be subscription or one_time_product"},
  };
  for (const auto& c : cases) {
    // A fresh buffer for each case, since parsing overwrites it.
    platform::PageBuffer file(c.csv.size());
    std::memcpy(file.data(), c.csv.data(), c.csv.size());
    std::string error;
    try {
      // The length is passed separately because the buffer's capacity need not equal the size of
      // the file.
      parsePurchases(file, c.csv.size());
    } catch (const platform::Error& e) {
      error = e.what();
    }
    // Comes before the look at the bytes: an accepted file would leave the error empty and be
    // reported here.
    EXPECT_EQ(error, c.error) << c.name;
    std::string_view bytes(file.data(), file.capacity());
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string_view::npos) << c.name;
  }
}

}  // namespace
}  // namespace quillbank::purchases
