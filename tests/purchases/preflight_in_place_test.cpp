// A file is parsed where it was read: the rows' texts are written over its bytes while a second
// thread still hashes them, and afterwards nothing of the file but those texts is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/page_buffer.h"
#include "purchase_fixtures.h"
#include "purchases/purchase_file.h"

namespace quillbank::purchases {
namespace {

using namespace fixtures;

// About 12 MiB: Apple and Google rows with long payloads, a byte-order mark, quoted fields over two
// lines, and the same Google row twice.
std::string largeCSV() {
  std::string csv = "\xEF\xBB\xBF" + std::string(kHeader);
  for (int i = 0; i < 4000; ++i) {
    std::string id = std::to_string(i);
    std::string filler(1500, static_cast<char>('a' + i % 26));
    csv += appleRow("user-" + id, appleJWS("com.example", "t" + id, "o" + id, filler));
    csv += googleRow("\"user," + id + "\"", "\"token-" + id + filler + "\n\"");  // trimmed of its line break
  }
  csv += googleRow("\"user,1\"", "\"token-1" + std::string(1500, 'b') + "\n\"");
  return csv;
}

void expectSameOutcome(const Preflight& a, const Preflight& b) {
  EXPECT_EQ(a.fileDigest, b.fileDigest);
  EXPECT_EQ(a.apple, b.apple);
  EXPECT_EQ(a.google, b.google);
  EXPECT_EQ(a.duplicates, b.duplicates);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t i = 0; i < a.rows.size(); ++i) {
    ASSERT_EQ(a.rows[i].number, b.rows[i].number);
    ASSERT_EQ(a.rows[i].digest, b.rows[i].digest);
    ASSERT_EQ(encodeSubmission(a.rows[i].submission), encodeSubmission(b.rows[i].submission));
  }
}

// The texts a preflight keeps, in storage order.
std::string keptTexts(const Preflight& result) {
  std::string texts;
  for (const auto& row : result.rows) {
    const auto& s = row.submission;
    texts.append(s.platform).append(s.appUserID).append(s.storePayload).append(s.productType);
  }
  return texts;
}

TEST(PreflightInPlaceTest, TextsOverwriteTheFileButNotItsDigests) {
  std::string csv = largeCSV();
  Preflight result = parsePurchases(csv);
  // The file digest and the row digests saw the bytes as read, not the texts written over them.
  EXPECT_EQ(result.fileDigest, platform::sha256Hex(csv));
  ASSERT_EQ(result.rows.size(), 8001u);
  EXPECT_EQ(result.apple, 4000);
  EXPECT_EQ(result.google, 4001);
  EXPECT_EQ(result.duplicates, 1);
  for (const auto& row : result.rows) {
    ASSERT_EQ(row.digest, platform::sha256Hex(encodeSubmission(row.submission)));
  }
  EXPECT_EQ(result.rows[1].submission.appUserID, "user,0");
  EXPECT_EQ(result.rows[1].submission.storePayload, "token-0" + std::string(1500, 'a'));
  EXPECT_EQ(result.rows.back().submission.storePayload, "token-1" + std::string(1500, 'b'));

  // The texts lie front to back from the start of the buffer; every other byte is zero.
  std::string texts = keptTexts(result);
  std::string_view storage(result.storage.data(), result.storage.capacity());
  EXPECT_EQ(storage.substr(0, texts.size()), texts);
  EXPECT_EQ(storage.find_first_not_of('\0', texts.size()), std::string_view::npos);
}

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
    platform::PageBuffer file(c.csv.size());
    std::memcpy(file.data(), c.csv.data(), c.csv.size());
    std::string error;
    try {
      parsePurchases(file, c.csv.size());
    } catch (const platform::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    std::string_view bytes(file.data(), file.capacity());
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string_view::npos) << c.name;
  }
}

TEST(PreflightInPlaceTest, FileOnDiskGivesTheSameOutcome) {
  std::string csv = largeCSV();
  char path[] = "/tmp/qb-preflight-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path, std::ios::binary) << csv;
  Preflight fromFile = preflightFile(path);
  std::remove(path);
  expectSameOutcome(parsePurchases(csv), fromFile);
}

}  // namespace
}  // namespace quillbank::purchases
