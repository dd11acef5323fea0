/*
 * Pins the JSON form of the catalog import records in both directions. Writing is checked as exact
 * text, so key order, escaping and the choice of omitted keys all count. Reading is checked for
 * what it tolerates and what it refuses: parseCatalog reads catalogs from text, while Plan and
 * StorePage are converted from already parsed JSON. The tests share only the encode helper and no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "catalogimport/records.h"
#include "platform/error.h"

namespace quillbank::catalogimport {
namespace {

using platform::Json;

// The Json parameter lets a record be passed directly, since the call converts it before it is
// encoded.
std::string encode(const Json& j) { return platform::encodeJSON(j); }

TEST(CatalogRecords, EmptyListsAreWrittenAndOptionalKeysOmitted) {
  Catalog c;
  c.version = 1;
  c.source = "csv";
  // The four lists are written as [] even when empty, but the two app identifiers, the current
  // product set and the notes vanish when unset.
  EXPECT_EQ(encode(c),
            R"({"version":1,"source":"csv","products":[],"access_levels":[],"mappings":[],"product_sets":[]})");
}

TEST(CatalogRecords, FullCatalogInFieldOrder) {
  Catalog c;
  c.version = 1;
  c.source = "revenuecat";
  c.appleBundleID = "com.example";
  c.googlePackageName = "com.example.android";
  c.products = {{"apple", "pro.monthly", "Pro <monthly>", "subscription", {}},
                {"google", "pro", "Pro", "subscription", {"monthly", "yearly"}}};
  c.accessLevels = {{"pro", "Pro & more"}};
  c.mappings = {{"apple", "pro.monthly", "pro", "store_managed"}};
  // Position 0 is a real value and must be written, while the empty last field of the first
  // package leaves out base_plan_id.
  c.productSets = {
      {"default",
       "Default",
       {{"monthly", "apple", "pro.monthly", "monthly", 0, ""}, {"annual", "google", "pro", "annual", 1, "yearly"}}}};
  c.currentProductSet = "default";
  c.notes = {"first"};
  EXPECT_EQ(
      encode(c),
      R"({"version":1,"source":"revenuecat","apple_bundle_id":"com.example",)"
      R"("google_package_name":"com.example.android","products":[)"
      R"({"platform":"apple","product_id":"pro.monthly","display_name":"Pro \u003cmonthly\u003e","product_type":"subscription"},)"
      R"({"platform":"google","product_id":"pro","display_name":"Pro","product_type":"subscription","base_plan_ids":["monthly","yearly"]}],)"
      R"("access_levels":[{"lookup_key":"pro","display_name":"Pro \u0026 more"}],)"
      R"("mappings":[{"platform":"apple","product_id":"pro.monthly","access_level_key":"pro","grant_mode":"store_managed"}],)"
      R"("product_sets":[{"identifier":"default","display_name":"Default","packages":[)"
      R"({"identifier":"monthly","platform":"apple","product_id":"pro.monthly","package_type":"monthly","position":0},)"
      R"({"identifier":"annual","platform":"google","product_id":"pro","package_type":"annual","position":1,"base_plan_id":"yearly"}]}],)"
      R"("current_product_set":"default","notes":["first"]})");
  // And back again.
  EXPECT_EQ(parseCatalog(encode(c)), c);
}

TEST(CatalogRecords, PlanAndStorePageKeys) {
  Plan p;
  p.digest = "d1";
  p.source = "csv";
  p.counts = {2, 1, 0};
  p.changes = {{"product", "apple:pro", "create", "new"}};
  // Row 0 stands for an issue without a row, so the second issue is written without that key.
  p.issues = {{"row_error", "Bad row.", 3}, {"x", "No row.", 0}};
  p.catalog.version = 1;
  p.catalog.source = "csv";
  EXPECT_EQ(encode(p),
            R"({"digest":"d1","source":"csv","canApply":false,"counts":{"create":2,"keep":1,"conflicts":0},)"
            R"("changes":[{"resource":"product","identifier":"apple:pro","action":"create","detail":"new"}],)"
            R"("issues":[{"code":"row_error","message":"Bad row.","row":3},{"code":"x","message":"No row."}],)"
            R"("notes":[],"catalog":{"version":1,"source":"csv","products":[],"access_levels":[],"mappings":[],)"
            R"("product_sets":[]}})");
  // The plan's own key is camelCase, while the catalog nested in it spells the same setting
  // current_product_set.
  p.currentProductSet = "default";
  EXPECT_EQ(Json(p).get<Plan>(), p);
  EXPECT_NE(encode(p).find(R"("currentProductSet":"default")"), std::string::npos);

  StorePage page;
  EXPECT_EQ(encode(page), R"({"products":[],"notes":[]})");
  page.nextCursor = "c2";
  EXPECT_EQ(encode(page), R"({"products":[],"nextCursor":"c2","notes":[]})");
}

TEST(CatalogRecords, ReadingIsLenient) {
  // Unknown keys are skipped, and a null or absent value leaves the field at its default.
  auto plan = platform::parseJSON(R"({"digest":"abc","canApply":true,"extra":{"x":[1,2]},"counts":null,
      "issues":[{"code":"c","message":"m","future":true}],"catalog":{"version":1,"products":null}})")
                  .get<Plan>();
  EXPECT_EQ(plan.digest, "abc");
  EXPECT_TRUE(plan.canApply);
  EXPECT_EQ(plan.counts, Counts{});
  ASSERT_EQ(plan.issues.size(), 1u);
  EXPECT_EQ(plan.issues[0].code, "c");
  EXPECT_EQ(plan.catalog.version, 1);
  EXPECT_TRUE(plan.catalog.products.empty());
  EXPECT_TRUE(plan.changes.empty());

  auto page = platform::parseJSON(R"({"products":[{"platform":"google","product_id":"p"}]})").get<StorePage>();
  ASSERT_EQ(page.products.size(), 1u);
  EXPECT_EQ(page.products[0].productID, "p");
  EXPECT_EQ(page.nextCursor, "");
}

TEST(CatalogRecords, WrongTypesAreErrors) {
  // Each text breaks one type rule at some depth. 18446744073709551615 is 2^64 - 1, above the
  // signed 64-bit maximum, and must be refused rather than wrapped; 1.5 must not be truncated.
  const char* bad[] = {
      R"([])",
      R"({"version":"1"})",
      R"({"version":1.5})",
      R"({"version":18446744073709551615})",
      R"({"products":{}})",
      R"({"products":[1]})",
      R"({"products":[{"base_plan_ids":[1]}]})",
      R"({"product_sets":[{"packages":[{"position":"0"}]}]})",
      R"({"notes":"one"})",
      R"({"source":true})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(parseCatalog(text), platform::Error) << text;
  }
  EXPECT_THROW(parseCatalog("{"), platform::Error);
  // The lowest signed 64-bit value is still in range.
  EXPECT_EQ(parseCatalog(R"({"version":-9223372036854775808})").version, INT64_MIN);
}

}  // namespace
}  // namespace quillbank::catalogimport
