// A large file is handed back to its holder while it is read: what the parser reports as done is
// never read again, and the outcome is that of a plain pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/crypto.h"
#include "platform/error.h"
#include "purchases/purchase_file.h"
#include "purchase_fixtures.h"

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
    ASSERT_EQ(a.rows[i].Number, b.rows[i].Number);
    ASSERT_EQ(a.rows[i].Digest, b.rows[i].Digest);
    ASSERT_EQ(encodeSubmission(a.rows[i].Submission), encodeSubmission(b.rows[i].Submission));
  }
}

TEST(PreflightReleaseTest, BytesHandedBackAreNotReadAgain) {
  std::string csv = largeCSV();
  Preflight plain = parsePurchases(csv);
  EXPECT_EQ(plain.duplicates, 1);
  EXPECT_EQ(plain.fileDigest, platform::sha256Hex(csv));

  // The holder overwrites what it gets back, as the real one does: any later read would show.
  std::string held = csv;
  size_t last = 0;
  int calls = 0;
  Preflight released = parsePurchases(held, [&](size_t done) {
    EXPECT_GT(done, last);
    EXPECT_LE(done, held.size());
    std::memset(held.data() + last, 0, done - last);
    last = done;
    ++calls;
  });
  EXPECT_GT(calls, 1);
  expectSameOutcome(plain, released);

  // A fault late in the file is the same fault.
  std::string faulty = csv + googleRow("u", "tok", "consumable");
  std::string error;
  try {
    parsePurchases(faulty, [&](size_t done) { std::memset(faulty.data(), 0, done); });
  } catch (const platform::Error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "row 12004: Google product_type must be subscription or one_time_product");
}

TEST(PreflightReleaseTest, FileOnDiskGivesThePlainOutcome) {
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
