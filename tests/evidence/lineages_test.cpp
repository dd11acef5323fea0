// Gathering export rows into purchase lineages.
#include "evidence/lineages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbank::evidence {
namespace {

// The trailing members have defaults, so a case spells out only what it needs; leaving out
// startTime means that the row's time is unknown.
struct In {
  Store store;
  std::string user, transaction, original;
  int64_t startTime = kUnknownTime;
  ProductType type = ProductType::unknown;
  std::string product = "";
};

// What a lineage came to: its key, the ID to fetch, the App User ID, the newest row's line.
struct Out {
  Store store;
  std::string key, fetchId, user;
  int64_t line;
  bool conflict = false;
  bool operator==(const Out&) const = default;
  // GoogleTest prints values through this operator, so a failed comparison shows readable lineages
  // instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Out& o) {
    return out << "{" << storeName(o.store) << " " << o.key << " " << o.fetchId << " " << o.user << " line " << o.line
               << (o.conflict ? " conflict" : "") << "}";
  }
};

LineageTable gather(const std::vector<In>& rows, size_t listed = LineageTable::kListedConflicts) {
  LineageTable table(listed);
  int64_t line = 2;
  for (const auto& in : rows) {
    ExportRow row;
    row.line = line++;
    row.store = in.store;
    row.appUserId = in.user;
    row.transactionId = in.transaction;
    row.originalTransactionId = in.original;
    row.startTime = in.startTime;
    row.productType = in.type;
    row.productId = in.product;
    table.add(row);
  }
  return table;
}

// Lists lineages by table index, which the expectations take to be the order of first appearance.
// The texts are copied, so the result does not depend on the table.
std::vector<Out> lineagesOf(const LineageTable& table) {
  std::vector<Out> out;
  for (size_t i = 0; i < table.size(); ++i) {
    Lineage l = table.at(i);
    out.push_back({l.store, std::string(l.key), std::string(l.fetchId), std::string(l.appUserId), l.line, l.conflict});
  }
  return out;
}

// A non-empty original ID wins over the transaction ID. For Google the renewal suffix is then cut
// from whichever was chosen: "GPA.1111..0" as the original gives "GPA.1111".
TEST(LineageKey, NamesThePurchaseARowBelongsTo) {
  EXPECT_EQ(lineageKey(Store::apple, "2000000000000002", "2000000000000001"), "2000000000000001");
  EXPECT_EQ(lineageKey(Store::apple, "2000000000000002", ""), "2000000000000002");
  EXPECT_EQ(lineageKey(Store::google, "GPA.1111-2222-3333-44444..3", ""), "GPA.1111-2222-3333-44444");
  EXPECT_EQ(lineageKey(Store::google, "GPA.1111-2222-3333-44444..3", "GPA.1111-2222-3333-44444"),
            "GPA.1111-2222-3333-44444");
  EXPECT_EQ(lineageKey(Store::google, "GPA.9", "GPA.1111..0"), "GPA.1111");
  // Apple IDs carry no renewal suffix; a ".." in one is part of it.
  EXPECT_EQ(lineageKey(Store::apple, "1..2", ""), "1..2");
}

TEST(LineageTable, TheNewestRowOfEachLineageNamesWhatToFetch) {
  const Store a = Store::apple, g = Store::google;
  struct Case {
    std::string name;
    std::vector<In> rows;
    std::vector<Out> want;
  };
  std::vector<Case> cases = {
      {"an Apple subscription and its renewals, newest last",
       {{a, "u", "1", "1", 100}, {a, "u", "2", "1", 200}, {a, "u", "3", "1", 300}},
       {{a, "1", "3", "u", 4}}},
      {"start time decides, not file order",
       {{a, "u", "3", "1", 300}, {a, "u", "1", "1", 100}, {a, "u", "2", "1", 200}},
       {{a, "1", "3", "u", 2}}},
      {"at the same start time the later row wins",
       {{a, "u", "1", "1", 100}, {a, "u", "2", "1", 100}},
       {{a, "1", "2", "u", 3}}},
      {"without start times file order decides", {{a, "u", "2", "1"}, {a, "u", "1", ""}}, {{a, "1", "1", "u", 3}}},
      {"a row with a start time is newer than one without",
       {{a, "u", "2", "1", 5}, {a, "u", "3", "1"}},
       {{a, "1", "2", "u", 2}}},
      {"Apple rows without originals are lineages of their own",
       {{a, "u", "1", ""}, {a, "u", "2", ""}},
       {{a, "1", "1", "u", 2}, {a, "2", "2", "u", 3}}},
      {"Google renewals group under the first order",
       {{g, "u", "GPA.1", "", 1}, {g, "u", "GPA.1..0", "", 2}, {g, "u", "GPA.1..1", "", 3}, {g, "v", "GPA.2", "", 1}},
       {{g, "GPA.1", "GPA.1..1", "u", 4}, {g, "GPA.2", "GPA.2", "v", 5}}},
      {"Google renewals through the original order column",
       {{g, "u", "GPA.1..1", "GPA.1", 3}, {g, "u", "GPA.1..0", "GPA.1", 2}},
       {{g, "GPA.1", "GPA.1..1", "u", 2}}},
      {"the same ID in both stores is two lineages",
       {{a, "u", "X", ""}, {g, "u", "X", ""}},
       {{a, "X", "X", "u", 2}, {g, "X", "X", "u", 3}}},
      {"different users: a conflict, and the newest row's user",
       {{a, "u", "1", "1", 100}, {a, "v", "2", "1", 200}, {a, "u", "3", "1", 150}},
       {{a, "1", "2", "v", 3, true}}},
  };
  for (const auto& c : cases) {
    LineageTable table = gather(c.rows);
    EXPECT_EQ(lineagesOf(table), c.want) << c.name;
  }
}

TEST(LineageTable, CountsPerStoreAndKeepsTheNewestRowsDetails) {
  LineageTable table = gather({
      {Store::apple, "u", "1", "", 1, ProductType::oneTimeProduct, "coins"},
      {Store::google, "u", "GPA.1", "", 1, ProductType::subscription, "old.plan"},
      {Store::google, "u", "GPA.1..0", "", 2, ProductType::subscription, "new.plan"},
      {Store::google, "u", "GPA.2", "", 1},
  });
  // Counts are of lineages, not rows: the three Google rows make two, since "GPA.1..0" joins
  // "GPA.1".
  EXPECT_EQ(table.count(Store::apple), 1);
  EXPECT_EQ(table.count(Store::google), 2);
  // Index 0 is the Apple purchase, 1 the renewed order and 2 "GPA.2". The renewal's later start
  // time replaces the product of the first order.
  Lineage renewed = table.at(1);
  EXPECT_EQ(renewed.productId, "new.plan");
  EXPECT_EQ(renewed.productType, ProductType::subscription);
  EXPECT_EQ(renewed.startTime, 2);
  EXPECT_EQ(table.at(2).productId, "");
  EXPECT_EQ(table.at(0).productType, ProductType::oneTimeProduct);
}

TEST(LineageTable, CountsConflictsOncePerLineageAndListsTheFirst) {
  std::vector<In> rows;
  // Each lineage gets three rows with three different users, so the second and third both disagree
  // with the first. It still counts as one conflict.
  for (int i = 0; i < 5; ++i) {
    std::string id = std::to_string(i);
    rows.push_back({Store::apple, "u", id, ""});
    rows.push_back({Store::apple, "v", id + "b", id});
    rows.push_back({Store::apple, "w", id + "c", id});
  }
  // The limit of 3 cuts the list of conflicts but not their count, which stays at 5.
  LineageTable table = gather(rows, 3);
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.conflictCount(), 5);
  ASSERT_EQ(table.conflicts().size(), 3u);
  const LineageConflict& first = table.conflicts()[0];
  EXPECT_EQ(first.key, "0");
  EXPECT_EQ(first.firstLine, 2);
  EXPECT_EQ(first.line, 3);
  // Without start times the last row is newest, so "w" is kept although the conflict was recorded
  // at "v".
  EXPECT_EQ(table.at(0).appUserId, "w");
}

// Many lineages with long IDs: the views stay valid while the pool grows and the table is read.
TEST(LineageTable, KeepsItsTextsAcrossGrowth) {
  LineageTable table;
  const std::string pad(40, 'p');
  for (int i = 0; i < 50000; ++i) {
    // id and user die at the end of each pass, so reading them back later works only if the table
    // stored the characters itself.
    std::string id = "GPA." + pad + std::to_string(i);
    // Users repeat after 1,000 rows while order IDs do not, so 50,000 lineages share 1,000 user
    // texts.
    std::string user = "user-" + pad + std::to_string(i % 1000);
    ExportRow row;
    row.store = Store::google;
    row.line = i + 2;
    row.transactionId = id;
    row.appUserId = user;
    table.add(row);
  }
  ASSERT_EQ(table.size(), 50000u);
  // Samples both ends and the early entries, which have lived through the most growth. Row 49,999
  // must give user number 999.
  for (int i : {0, 1, 777, 49999}) {
    EXPECT_EQ(table.at(i).key, "GPA." + pad + std::to_string(i));
    EXPECT_EQ(table.at(i).appUserId, "user-" + pad + std::to_string(i % 1000));
  }
}

}  // namespace
}  // namespace quillbank::evidence
