/*
 * Checks that preflighting a CSV from disk gives the same digest, counts and rows as parsing the
 * same bytes in memory.
 */
#include "purchases/purchase_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "purchase_fixtures.h"

namespace quillbank::purchases {
namespace {

using fixtures::largeCSV;

void expectSameOutcome(const Preflight& a, const Preflight& b) {
  EXPECT_EQ(a.fileDigest, b.fileDigest);
  EXPECT_EQ(a.apple, b.apple);
  EXPECT_EQ(a.google, b.google);
  EXPECT_EQ(a.duplicates, b.duplicates);
  // Must stop here on a mismatch, or the loop could index past the end of b.rows.
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t i = 0; i < a.rows.size(); ++i) {
    ASSERT_EQ(a.rows[i].number, b.rows[i].number);
    ASSERT_EQ(a.rows[i].digest, b.rows[i].digest);
    ASSERT_EQ(encodeSubmission(a.rows[i].submission), encodeSubmission(b.rows[i].submission));
  }
}

TEST(PreflightFileTest, FileOnDiskGivesTheSameOutcome) {
  std::string csv = largeCSV();
  char path[] = "/tmp/qb-preflight-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before preflightFile reads it.
  std::ofstream(path, std::ios::binary) << csv;
  Preflight fromFile = preflightFile(path);
  std::remove(path);
  expectSameOutcome(parsePurchases(csv), fromFile);
}

}  // namespace
}  // namespace quillbank::purchases
