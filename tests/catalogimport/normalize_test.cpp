#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogimport/normalize.h"

namespace quillbank::catalogimport {
namespace {

using platform::Json;

// A version-1 "csv" catalog with the members of `body` laid over it.
Catalog catalog(const std::string& body) {
  Json j = Json::object({{"version", 1}, {"source", "csv"}});
  Json members = platform::parseJSON(body);
  for (auto& [key, value] : members.items()) j[key] = value;
  return j.get<Catalog>();
}

std::vector<std::string> codes(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.code);
  return out;
}

struct Case {
  std::string name;
  std::string input;               // members over the version-1 csv header
  std::vector<std::string> codes;  // expected issue codes, in order
  std::string output;              // expected lists of the result (same header); empty: not checked
};

const Case kCases[] = {
    {"valid catalog is sorted and defaulted",
     R"({"products":[{"platform":"google","product_id":"b","base_plan_ids":["y","x","y"]},
                     {"platform":"apple","product_id":"z","display_name":"Zed","product_type":"subscription"}],
         "access_levels":[{"lookup_key":"pro"},{"lookup_key":"basic","display_name":"Basic"}],
         "mappings":[{"platform":"google","product_id":"b","access_level_key":"pro"},
                     {"platform":"apple","product_id":"z","access_level_key":"pro","grant_mode":"lifetime"}],
         "product_sets":[{"identifier":"Main","packages":[
                            {"identifier":"two","platform":"apple","product_id":"z","position":2},
                            {"identifier":"one","platform":"google","product_id":"b","package_type":"annual","position":1,"base_plan_id":"x"}]},
                         {"identifier":"alt","display_name":"Alt","packages":[]}],
         "current_product_set":"MAIN"})",
     {},
     R"({"products":[{"platform":"apple","product_id":"z","display_name":"Zed","product_type":"subscription"},
                     {"platform":"google","product_id":"b","display_name":"b","product_type":"unknown","base_plan_ids":["x","y"]}],
         "access_levels":[{"lookup_key":"basic","display_name":"Basic"},{"lookup_key":"pro","display_name":"pro"}],
         "mappings":[{"platform":"apple","product_id":"z","access_level_key":"pro","grant_mode":"lifetime"},
                     {"platform":"google","product_id":"b","access_level_key":"pro","grant_mode":"store_managed"}],
         "product_sets":[{"identifier":"alt","display_name":"Alt","packages":[]},
                         {"identifier":"Main","display_name":"Main","packages":[
                            {"identifier":"one","platform":"google","product_id":"b","package_type":"annual","position":1,"base_plan_id":"x"},
                            {"identifier":"two","platform":"apple","product_id":"z","package_type":"custom","position":2}]}],
         "current_product_set":"MAIN"})"},
    {"version 2 and capital source are reported and the rest normalized",
     R"({"version":2,"source":"CSV","access_levels":[{"lookup_key":"pro"}]})",
     {"version", "source"},
     R"({"version":2,"source":"CSV","products":[],"access_levels":[{"lookup_key":"pro","display_name":"pro"}],
         "mappings":[],"product_sets":[]})"},
    {"invalid store identities",
     R"({"apple_bundle_id":" com.example","google_package_name":"a\tb","access_levels":[{"lookup_key":"pro"}]})",
     {"identity", "identity"},
     ""},
    {"empty catalog", R"({})", {"empty"}, R"({"products":[],"access_levels":[],"mappings":[],"product_sets":[]})"},
    {"invalid products are dropped",
     R"({"products":[{"platform":"Apple","product_id":"a"},{"platform":"apple","product_id":""},
                     {"platform":"apple","product_id":"a","display_name":"x\ny"},{"platform":"apple","product_id":"ok"}]})",
     {"product", "product", "product"},
     R"({"products":[{"platform":"apple","product_id":"ok","display_name":"ok","product_type":"unknown"}],
         "access_levels":[],"mappings":[],"product_sets":[]})"},
    {"unknown product type is kept",
     R"({"products":[{"platform":"apple","product_id":"a","product_type":"consumable"}]})",
     {"product_type"},
     R"({"products":[{"platform":"apple","product_id":"a","display_name":"a","product_type":"consumable"}],
         "access_levels":[],"mappings":[],"product_sets":[]})"},
    {"apple base plans give one issue each and stay",
     R"({"products":[{"platform":"apple","product_id":"a","base_plan_ids":["m","m"]},
                     {"platform":"google","product_id":"g","base_plan_ids":["bad plan","ok"]}]})",
     {"base_plans", "base_plans", "base_plans"},
     R"({"products":[{"platform":"apple","product_id":"a","display_name":"a","product_type":"unknown","base_plan_ids":["m"]},
                     {"platform":"google","product_id":"g","display_name":"g","product_type":"unknown","base_plan_ids":["bad plan","ok"]}],
         "access_levels":[],"mappings":[],"product_sets":[]})"},
    {"identical product repeats merge",
     R"({"products":[{"platform":"google","product_id":"p","base_plan_ids":["b","a"]},
                     {"platform":"google","product_id":"p","display_name":"p","product_type":"unknown","base_plan_ids":["a","b","a"]}]})",
     {},
     R"({"products":[{"platform":"google","product_id":"p","display_name":"p","product_type":"unknown","base_plan_ids":["a","b"]}],
         "access_levels":[],"mappings":[],"product_sets":[]})"},
    {"conflicting products: the last wins",
     R"({"products":[{"platform":"apple","product_id":"p","display_name":"One"},
                     {"platform":"apple","product_id":"p","display_name":"Two"},
                     {"platform":"google","product_id":"p","display_name":"Other store"}]})",
     {"duplicate_product"},
     R"({"products":[{"platform":"apple","product_id":"p","display_name":"Two","product_type":"unknown"},
                     {"platform":"google","product_id":"p","display_name":"Other store","product_type":"unknown"}],
         "access_levels":[],"mappings":[],"product_sets":[]})"},
    {"access levels: invalid dropped, conflicting names last wins, case counts",
     R"({"access_levels":[{"lookup_key":"a b"},{"lookup_key":"pro","display_name":"One"},
                          {"lookup_key":"pro","display_name":"Two"},{"lookup_key":"Pro","display_name":"Two"},
                          {"lookup_key":"pro","display_name":"Two"},{"lookup_key":"x","display_name":" padded"}]})",
     {"access_level", "duplicate_access", "access_level"},
     R"({"products":[],"access_levels":[{"lookup_key":"Pro","display_name":"Two"},{"lookup_key":"pro","display_name":"Two"}],
         "mappings":[],"product_sets":[]})"},
    {"mappings: invalid dropped, conflicts last wins, products added, unknown access key accepted",
     R"({"products":[{"platform":"apple","product_id":"known","display_name":"Known"}],
         "mappings":[{"platform":"apple","product_id":"known","access_level_key":"pro","grant_mode":"forever"},
                     {"platform":"apple","product_id":"known","access_level_key":"pro"},
                     {"platform":"apple","product_id":"known","access_level_key":"pro","grant_mode":"lifetime"},
                     {"platform":"google","product_id":"new.one","access_level_key":"nowhere"},
                     {"platform":"google","product_id":"new.one","access_level_key":"bad key"}]})",
     {"mapping", "duplicate_mapping", "mapping"},
     R"({"products":[{"platform":"apple","product_id":"known","display_name":"Known","product_type":"unknown"},
                     {"platform":"google","product_id":"new.one","display_name":"new.one","product_type":"unknown"}],
         "access_levels":[],
         "mappings":[{"platform":"apple","product_id":"known","access_level_key":"pro","grant_mode":"lifetime"},
                     {"platform":"google","product_id":"new.one","access_level_key":"nowhere","grant_mode":"store_managed"}],
         "product_sets":[]})"},
    {"an invalid set is dropped without looking at its packages",
     R"({"product_sets":[{"identifier":"bad set","packages":[{"identifier":"x y"},{"position":-5}]},
                         {"identifier":"ok","display_name":")" +
         std::string(257, 'n') + R"("}]})",
     {"product_set", "product_set"},
     R"({"products":[],"access_levels":[],"mappings":[],"product_sets":[]})"},
    {"package checks: positions 0 to 1000, types, base plans",
     R"({"product_sets":[{"identifier":"s","packages":[
            {"identifier":"max","platform":"apple","product_id":"p","position":1000},
            {"identifier":"over","platform":"apple","product_id":"p","position":1001},
            {"identifier":"neg","platform":"apple","product_id":"p","position":-1},
            {"identifier":"type","platform":"apple","product_id":"p","package_type":"daily","position":3},
            {"identifier":"store","platform":"amazon","product_id":"p","position":4},
            {"identifier":"applebp","platform":"apple","product_id":"p","position":5,"base_plan_id":"m"},
            {"identifier":"googlebp","platform":"google","product_id":"g","position":0,"base_plan_id":"bad plan"}]}]})",
     {"package", "package", "package", "package", "base_plan", "base_plan"},
     R"({"products":[{"platform":"apple","product_id":"p","display_name":"p","product_type":"unknown"},
                     {"platform":"google","product_id":"g","display_name":"g","product_type":"unknown"}],
         "access_levels":[],"mappings":[],
         "product_sets":[{"identifier":"s","display_name":"s","packages":[
            {"identifier":"googlebp","platform":"google","product_id":"g","package_type":"custom","position":0,"base_plan_id":"bad plan"},
            {"identifier":"applebp","platform":"apple","product_id":"p","package_type":"custom","position":5,"base_plan_id":"m"},
            {"identifier":"max","platform":"apple","product_id":"p","package_type":"custom","position":1000}]}]})"},
    {"package repeats: identical merge, conflicting first wins, shared position both stay",
     R"({"products":[{"platform":"apple","product_id":"p"}],
         "product_sets":[{"identifier":"s","packages":[
            {"identifier":"a","platform":"apple","product_id":"p","position":2},
            {"identifier":"a","platform":"apple","product_id":"p","package_type":"custom","position":2},
            {"identifier":"a","platform":"apple","product_id":"p","position":3},
            {"identifier":"b","platform":"apple","product_id":"p","position":2},
            {"identifier":"A","platform":"apple","product_id":"p","position":1}]}]})",
     {"duplicate_package", "position"},
     R"({"products":[{"platform":"apple","product_id":"p","display_name":"p","product_type":"unknown"}],
         "access_levels":[],"mappings":[],
         "product_sets":[{"identifier":"s","display_name":"s","packages":[
            {"identifier":"A","platform":"apple","product_id":"p","package_type":"custom","position":1},
            {"identifier":"a","platform":"apple","product_id":"p","package_type":"custom","position":2},
            {"identifier":"b","platform":"apple","product_id":"p","package_type":"custom","position":2}]}]})"},
    {"sets: case-insensitive identifiers, the first wins; identical repeats merge",
     R"({"product_sets":[{"identifier":"default","display_name":"D"},{"identifier":"DEFAULT","display_name":"D"},
                         {"identifier":"other","display_name":"O"},{"identifier":"other","display_name":"O"}],
         "current_product_set":"Other"})",
     {"duplicate_set"},
     R"({"products":[],"access_levels":[],"mappings":[],
         "product_sets":[{"identifier":"default","display_name":"D","packages":[]},
                         {"identifier":"other","display_name":"O","packages":[]}],
         "current_product_set":"Other"})"},
    {"products of packages join even when their set is a rejected repeat",
     R"({"product_sets":[{"identifier":"s","packages":[{"identifier":"a","platform":"apple","product_id":"p1","position":0}]},
                         {"identifier":"S","packages":[{"identifier":"a","platform":"apple","product_id":"p2","position":0}]}]})",
     {"duplicate_set"},
     R"({"products":[{"platform":"apple","product_id":"p1","display_name":"p1","product_type":"unknown"},
                     {"platform":"apple","product_id":"p2","display_name":"p2","product_type":"unknown"}],
         "access_levels":[],"mappings":[],
         "product_sets":[{"identifier":"s","display_name":"s","packages":[
            {"identifier":"a","platform":"apple","product_id":"p1","package_type":"custom","position":0}]}]})"},
    {"current set missing, also when its set was dropped",
     R"({"product_sets":[{"identifier":"bad id"}],"current_product_set":"bad id"})",
     {"product_set", "current_set"},
     ""},
};

TEST(CatalogNormalize, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = normalize(catalog(c.input));
    EXPECT_EQ(codes(result.issues), c.codes);
    if (!c.output.empty()) {
      EXPECT_EQ(platform::encodeJSON(result.catalog), platform::encodeJSON(catalog(c.output)));
    }
    for (const auto& issue : result.issues) EXPECT_EQ(issue.row, 0);
  }
}

TEST(CatalogNormalize, ExactMessagesInOrder) {
  auto c = catalog(R"({"version":0,"source":"Manual","apple_bundle_id":"a\u0085","google_package_name":" g",
      "products":[{"platform":"x","product_id":"p"},{"platform":"apple","product_id":"p","product_type":"x"},
                  {"platform":"apple","product_id":"q","base_plan_ids":["m"]},
                  {"platform":"apple","product_id":"r"},{"platform":"apple","product_id":"r","display_name":"R"}],
      "access_levels":[{"lookup_key":""},{"lookup_key":"pro","display_name":"A"},{"lookup_key":"pro","display_name":"B"}],
      "mappings":[{"platform":"apple"},{"platform":"apple","product_id":"p","access_level_key":"pro"},
                  {"platform":"apple","product_id":"p","access_level_key":"pro","grant_mode":"lifetime"}],
      "product_sets":[{"identifier":"?"},
                      {"identifier":"s","packages":[{"identifier":"k","platform":"apple","product_id":"p","position":1001},
                          {"identifier":"k","platform":"apple","product_id":"p","position":1,"base_plan_id":"b"},
                          {"identifier":"k","platform":"apple","product_id":"p","position":2,"base_plan_id":"b"},
                          {"identifier":"l","platform":"apple","product_id":"p","position":1}]},
                      {"identifier":"S"}],
      "current_product_set":"none"})");
  c.notes = {"fine", "bad\tnote"};
  auto result = normalize(c);
  std::vector<Issue> want = {
      {"version", "Catalog version must be 1."},
      {"source", "Source must be csv, revenuecat, apple_store, google_play, or manual."},
      {"identity", "Invalid source Apple bundle ID."},
      {"identity", "Invalid source Google package name."},
      {"product", "Each product needs apple/google, an exact store product ID, and a valid name."},
      {"product_type", "Product type must be subscription, one_time_product, or unknown."},
      {"base_plans", "Base plan IDs are valid only for Google products and must be 1–128 bytes."},
      {"duplicate_product", "Conflicting definitions for r."},
      {"access_level",
       "Access keys must be 1–128 letters, digits, dots, dashes, or underscores; names must be valid text."},
      {"duplicate_access", "Conflicting names for access level pro."},
      {"mapping", "A mapping needs a valid store, product ID, access key, and store_managed/lifetime grant mode."},
      {"duplicate_mapping", "Conflicting grant modes for p → pro."},
      {"product_set", "Product-set identifiers and names must fit the supported catalog format."},
      {"package", "Invalid package in s. Check its ID, store, product, type, and 0–1000 position."},
      {"base_plan", "A package base plan belongs to Google and must be 1–128 bytes."},
      {"base_plan", "A package base plan belongs to Google and must be 1–128 bytes."},
      {"duplicate_package", "Conflicting package s / k."},
      {"position", "Two packages use the same position in s."},
      {"duplicate_set", "Conflicting product set S (set identifiers are case-insensitive)."},
      {"current_set", "The requested current product set must be included in the catalog."},
      {"note", "Import notes must be plain text up to 512 bytes."},
  };
  EXPECT_EQ(result.issues, want);
  // The header is kept as given, issues or not.
  EXPECT_EQ(result.catalog.version, 0);
  EXPECT_EQ(result.catalog.source, "Manual");
  EXPECT_EQ(result.catalog.appleBundleID, "a\u0085");
  EXPECT_EQ(result.catalog.currentProductSet, "none");
  EXPECT_EQ(result.catalog.notes, c.notes);
}

Catalog withAccessLevels(int n) {
  Catalog c = catalog("{}");
  for (int i = 0; i < n; ++i) c.accessLevels.push_back({"k" + std::to_string(i), ""});
  return c;
}

TEST(CatalogNormalize, InputAbove8000StopsAtOnceAndReturnsTheInput) {
  Catalog c = withAccessLevels(7999);
  c.version = 7;                                  // would be an issue, but is not reported
  c.productSets.push_back({"bad id", "", {{}}});  // 1 set + 1 package: 8,001 entries
  auto result = normalize(c);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0],
            (Issue{"limit", "Split the catalog into files with at most 2,000 total catalog entries."}));
  EXPECT_EQ(result.catalog, c);  // unchanged and unsorted
}

TEST(CatalogNormalize, ResultAbove2000IsReported) {
  auto result = normalize(withAccessLevels(8000));
  EXPECT_EQ(codes(result.issues), std::vector<std::string>{"limit"});
  EXPECT_EQ(result.issues[0].message,
            "The normalized catalog exceeds 2,000 total entries. Split it into smaller files.");
  EXPECT_EQ(result.catalog.accessLevels.size(), 8000u);
  EXPECT_EQ(result.catalog.accessLevels.front().lookupKey, "k0");
  EXPECT_EQ(result.catalog.accessLevels[1].lookupKey, "k1");
  EXPECT_EQ(result.catalog.accessLevels[2].lookupKey, "k10");  // byte order
}

TEST(CatalogNormalize, AddedProductsCountOnlyTowardsTheResult) {
  auto mappings = [](int n) {
    Catalog c = catalog("{}");
    for (int i = 0; i < n; ++i) c.mappings.push_back({"apple", "p" + std::to_string(i), "pro", ""});
    return c;
  };
  auto fits = normalize(mappings(1000));  // 1,000 mappings + 1,000 added products
  EXPECT_TRUE(fits.issues.empty());
  EXPECT_EQ(countEntries(fits.catalog), 2000);
  auto over = normalize(mappings(1001));
  EXPECT_EQ(codes(over.issues), std::vector<std::string>{"limit"});
}

TEST(CatalogNormalize, IssuesAreCappedAt100) {
  Catalog c = catalog("{}");
  for (int i = 0; i < 150; ++i) c.products.push_back({"nowhere", "p", "", "", {}});
  EXPECT_EQ(normalize(c).issues.size(), 100u);
}

TEST(CatalogNormalize, NotesAreCutTo100AndCheckedAfterwards) {
  Catalog c = withAccessLevels(1);
  for (int i = 0; i < 150; ++i) c.notes.push_back("note " + std::to_string(i));
  c.notes[42] = "";
  c.notes[120] = "\x01 hidden beyond the cut";
  auto result = normalize(c);
  EXPECT_EQ(codes(result.issues), std::vector<std::string>{"note"});
  ASSERT_EQ(result.catalog.notes.size(), 100u);
  EXPECT_EQ(result.catalog.notes[42], "");
  EXPECT_EQ(result.catalog.notes[99], "note 99");
}

TEST(CatalogNormalize, TooManyBasePlans) {
  Catalog c = catalog("{}");
  Product p{"google", "p", "", "", {}};
  for (int i = 0; i < 101; ++i) p.basePlanIDs.push_back("b" + std::to_string(i));
  c.products.push_back(p);
  auto result = normalize(c);
  EXPECT_EQ(codes(result.issues), std::vector<std::string>{"base_plans"});
  EXPECT_EQ(result.issues[0].message, "A product cannot contain more than 100 base plan IDs.");
  EXPECT_EQ(result.catalog.products[0].basePlanIDs.size(), 101u);
}

}  // namespace
}  // namespace quillbank::catalogimport
