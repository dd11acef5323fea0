// The catalog export against the local RevenueCat fake: app matching, products, entitlements,
// Google base plans, offerings and packages, notes, and the refusals that ask for a review.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogimport/records.h"
#include "fakes/revenuecat_fake.h"
#include "platform/error.h"
#include "revenuecat/client.h"
#include "revenuecat/export.h"
#include "revenuecat/export_rules.h"

namespace {

using quillbank::catalogimport::Catalog;
using quillbank::platform::Context;
using quillbank::platform::Error;
using quillbank::platform::Json;
using quillbank::revenuecat::Client;
using quillbank::revenuecat::httpTransport;
using quillbank::testing::RevenueCatFake;
using RawJson = RevenueCatFake::Json;

// The same strings serve as the default target and as the identities given to the fake's apps, so
// an app added with kBundle or kPackage matches unless a test says otherwise. Two tests spell out
// "/v2/projects/proj1" by hand and must follow a change to kProject.
const char* kBundle = "com.example.app";
const char* kPackage = "com.example.android";
const char* kProject = "proj1";

// The cases fill this by position, as in {kBundle, kPackage, {"appM"}}, so the field order
// matters. A plain {} targets both stores with nothing selected, and an empty bundle or package
// leaves that store without an identity to match.
struct Target {
  std::string bundle = kBundle;
  std::string package = kPackage;
  std::vector<std::string> selected;
};

// Runs one export against `fake`; returns the catalog as JSON, or the error message.
struct Outcome {
  // Keeps its default value when the export throws, so tests assert on the error before reading
  // it.
  Json catalog;
  // Empty means the export succeeded.
  std::string error;
};

// Runs the client with the HTTP transport against the fake's own origin and key, so paging and
// request order can be checked from what the fake received.
Outcome exportFrom(RevenueCatFake& fake, const Target& target = {}) {
  Client client(fake.apiKey(), fake.origin(), httpTransport());
  // Any pause the client asks for through this hook ends at once and reports true, which keeps the
  // tests from waiting in real time.
  client.wait = [](const Context&, std::chrono::milliseconds) { return true; };
  Outcome outcome;
  try {
    // The unqualified name is found by argument-dependent lookup through the namespaces of its
    // arguments.
    outcome.catalog = exportCatalog(client, Context(), kProject, target.bundle, target.package, target.selected);
  } catch (const Error& e) {
    // Only the platform's Error becomes an outcome; an exception of another type leaves this
    // function and fails the test.
    outcome.error = e.what();
  }
  return outcome;
}

// Builds the expected text with the export's own function, so the tests pin which notes appear and
// in what order, not their wording.
std::string note(const std::string& lookupKey, const std::string& identifier) {
  return quillbank::revenuecat::packageNote(lookupKey, identifier);
}

// One Apple app and one Google app matching the target, each with a subscription granting "pro".
void addBasicProject(RevenueCatFake& fake) {
  // Left unchanged, this project exports without an error. The refusal cases rely on that: each
  // one changes a single thing, so the message it gets comes from that change.
  fake.addApp(kProject, "appA", "app_store", kBundle);
  fake.addApp(kProject, "appG", "play_store", kPackage);
  fake.addProduct(kProject, "prodA1", "appA", "pro.monthly", "subscription", "Pro Monthly");
  // A Google subscription identifier holds the product and its base plan, here product premium
  // with plan monthly.
  fake.addProduct(kProject, "prodG1", "appG", "premium:monthly", "subscription", "Premium");
  fake.addEntitlement(kProject, "ent1", "pro", {"prodA1", "prodG1"});
  fake.addOffering(kProject, "off1", "default", true);
  fake.addPackage(kProject, "off1", "pk1", "$rc_monthly", 0);
  // One package holds a product from each store and is exported as two packages, rc_monthly_apple
  // and rc_monthly_google.
  fake.attach(kProject, "pk1", "prodA1");
  fake.attach(kProject, "pk1", "prodG1");
}

// Mixes records that must be carried over with ones that must be dropped, then checks the whole
// catalog and the sequence of requests that produced it.
TEST(RevenueCatExport, BuildsTheNormalizedCatalogInRequestOrder) {
  RevenueCatFake fake;
  fake.pageSize = 2;  // every list longer than two items is paged
  // Google is added before Apple, yet Apple comes first in both the expected catalog and the
  // expected requests, so that order does not come from the app list.
  fake.addApp(kProject, "appG", "play_store", kPackage);
  fake.addApp(kProject, "appA", "app_store", kBundle);
  // Neither this app nor appOther matches the target, so the expected requests contain no product
  // list for them.
  fake.addApp(kProject, "appX", "amazon", "com.example.amazon");
  fake.addApp(kProject, "appOther", "app_store", "com.other");
  fake.addProduct(kProject, "prodA1", "appA", "pro.monthly", "subscription", "Pro Monthly");
  // Added without a name, so the expected display name is the store identifier. Its type
  // non_consumable becomes one_time_product, as consumable does for the coins.
  fake.addProduct(kProject, "prodA2", "appA", "lifetime.unlock", "non_consumable");
  // This product and the next are two base plans of one subscription. They merge into a single
  // product premium, named "Premium" after this one, with the plans sorted as annual, monthly.
  fake.addProduct(kProject, "prodG1", "appG", "premium:monthly", "subscription", "Premium");
  fake.addProduct(kProject, "prodG2", "appG", "premium:annual", "subscription", "Premium annual");
  // The colon splits off a base plan only for subscriptions; this consumable keeps its full
  // identifier coins:100.
  fake.addProduct(kProject, "prodG3", "appG", "coins:100", "consumable", "Coins");
  fake.addProduct(kProject, "prodO1", "appOther", "other.monthly");
  // Four products give two mappings: prodA1 maps pro.monthly, prodG1 and prodG2 share the one for
  // premium, and prodO1 is dropped because its app is not exported.
  fake.addEntitlement(kProject, "ent1", "pro", {"prodA1", "prodG1", "prodG2", "prodO1"});
  fake.addEntitlement(kProject, "ent2", "lifetime", {"prodA2"});
  // An inactive entitlement gives no access level, and its products are not even requested.
  fake.addEntitlement(kProject, "ent3", "retired", {"prodA1"}, "inactive");
  // An entitlement with no products keeps its access level but has no mappings. The next one
  // differs: its only product belongs to another app, so its products are read and the access
  // level is left out.
  fake.addEntitlement(kProject, "ent4", "empty", {});
  fake.addEntitlement(kProject, "ent5", "others_only", {"prodO1"});
  fake.addOffering(kProject, "off1", "default", true);
  // Packages with a position come first in ascending order, then those without one: pk2 (0), pk1
  // (1), pk0, pk3. The exported positions are numbered afresh from 0 to 4, because pk1 yields one
  // package for each store.
  fake.addPackage(kProject, "off1", "pk0", "custom_pkg", std::nullopt);
  fake.addPackage(kProject, "off1", "pk1", "$rc_monthly", 1);
  fake.addPackage(kProject, "off1", "pk2", "$rc_annual", 0);
  fake.addPackage(kProject, "off1", "pk3", "$rc_lifetime", std::nullopt);
  // An empty eligibility counts like "all": the product is carried over.
  fake.attach(kProject, "pk0", "prodA1", "");
  fake.attach(kProject, "pk1", "prodA1", "all");
  // The google_sdk_ge_6 variant is exported, while google_sdk_lt_6 is dropped and leaves a legacy
  // note in its place.
  fake.attach(kProject, "pk1", "prodG1", "google_sdk_ge_6");
  // A product of an app outside the export leaves neither a package nor a note.
  fake.attach(kProject, "pk1", "prodO1", "all");
  fake.attach(kProject, "pk2", "prodG2", "");
  // Attached before the Apple product, so the legacy note is expected ahead of the note for
  // rc_lifetime_apple.
  fake.attach(kProject, "pk3", "prodG1", "google_sdk_lt_6");
  fake.attach(kProject, "pk3", "prodA2", "all");
  // An inactive offering is skipped before its packages are requested.
  fake.addOffering(kProject, "off2", "archived", false, "inactive");
  // This offering is active, so its package and products are read. Its only product is a legacy
  // variant, which leaves nothing to export except a second legacy note.
  fake.addOffering(kProject, "off3", "legacy_only", false);
  fake.addPackage(kProject, "off3", "pk4", "gold", 0);
  fake.attach(kProject, "pk4", "prodG1", "google_sdk_lt_6");
  // Also marked current, but it has no packages and is left out, so current_product_set is still
  // "default".
  fake.addOffering(kProject, "off4", "empty_current", true);

  Outcome outcome = exportFrom(fake);
  // Stops here on a failure, since there would be no catalog to compare.
  ASSERT_EQ(outcome.error, "");

  // Expected twice below, once for pk3 and once for pk4: repeated legacy notes are not merged.
  const std::string legacy = quillbank::revenuecat::kLegacyEligibilityNote;
  // Products are expected by platform and then identifier, access levels by key, and packages by
  // their new position. A package identifier is the lookup key without its leading $ plus the
  // store, so $rc_annual becomes rc_annual_google, and only Google packages name a base plan.
  Json want = {
      {"version", 1},
      {"source", "revenuecat"},
      {"apple_bundle_id", kBundle},
      {"google_package_name", kPackage},
      {"products",
       {
           {{"platform", "apple"},
            {"product_id", "lifetime.unlock"},
            {"display_name", "lifetime.unlock"},
            {"product_type", "one_time_product"}},
           {{"platform", "apple"},
            {"product_id", "pro.monthly"},
            {"display_name", "Pro Monthly"},
            {"product_type", "subscription"}},
           {{"platform", "google"},
            {"product_id", "coins:100"},
            {"display_name", "Coins"},
            {"product_type", "one_time_product"}},
           {{"platform", "google"},
            {"product_id", "premium"},
            {"display_name", "Premium"},
            {"product_type", "subscription"},
            {"base_plan_ids", {"annual", "monthly"}}},
       }},
      {"access_levels",
       {
           {{"lookup_key", "empty"}, {"display_name", "Access empty"}},
           {{"lookup_key", "lifetime"}, {"display_name", "Access lifetime"}},
           {{"lookup_key", "pro"}, {"display_name", "Access pro"}},
       }},
      {"mappings",
       {
           {{"platform", "apple"},
            {"product_id", "lifetime.unlock"},
            {"access_level_key", "lifetime"},
            {"grant_mode", "store_managed"}},
           {{"platform", "apple"},
            {"product_id", "pro.monthly"},
            {"access_level_key", "pro"},
            {"grant_mode", "store_managed"}},
           {{"platform", "google"},
            {"product_id", "premium"},
            {"access_level_key", "pro"},
            {"grant_mode", "store_managed"}},
       }},
      {"product_sets",
       {{{"identifier", "default"},
         {"display_name", "Offering default"},
         {"packages",
          {
              {{"identifier", "rc_annual_google"},
               {"platform", "google"},
               {"product_id", "premium"},
               {"package_type", "annual"},
               {"position", 0},
               {"base_plan_id", "annual"}},
              {{"identifier", "rc_monthly_apple"},
               {"platform", "apple"},
               {"product_id", "pro.monthly"},
               {"package_type", "monthly"},
               {"position", 1}},
              {{"identifier", "rc_monthly_google"},
               {"platform", "google"},
               {"product_id", "premium"},
               {"package_type", "monthly"},
               {"position", 2},
               {"base_plan_id", "monthly"}},
              {{"identifier", "custom_pkg_apple"},
               {"platform", "apple"},
               {"product_id", "pro.monthly"},
               {"package_type", "custom"},
               {"position", 3}},
              {{"identifier", "rc_lifetime_apple"},
               {"platform", "apple"},
               {"product_id", "lifetime.unlock"},
               {"package_type", "lifetime"},
               {"position", 4}},
          }}}}},
      {"current_product_set", "default"},
      {"notes",
       {
           quillbank::revenuecat::kConfigurationOnlyNote,
           note("$rc_annual", "rc_annual_google"),
           note("$rc_monthly", "rc_monthly_apple"),
           note("$rc_monthly", "rc_monthly_google"),
           note("custom_pkg", "custom_pkg_apple"),
           legacy,
           note("$rc_lifetime", "rc_lifetime_apple"),
           legacy,
       }},
  };
  // Compares indented text, so a mismatch is reported as a line diff. The order of array elements
  // counts.
  EXPECT_EQ(outcome.catalog.dump(2), want.dump(2));

  std::vector<std::string> paths;
  for (const auto& request : fake.received()) {
    std::string path = request.path;
    // Both product lists share one path; adding the app ID keeps them apart, or the two adjacent
    // reads would collapse into one entry.
    if (!request.param("app_id").empty()) path += "?app_id=" + request.param("app_id");
    // Only neighbours are merged, so a list read again later in the export would still show up as
    // an extra entry.
    if (paths.empty() || paths.back() != path) paths.push_back(path);  // pages of one list once
  }
  const std::string p = "/v2/projects/proj1";
  // Products of both apps are read first, because the entitlement and package answers are checked
  // against them. Packages are visited in export order, pk2 before pk1, not in the order they were
  // added.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       p + "/apps", p + "/products?app_id=appA", p + "/products?app_id=appG", p + "/entitlements",
                       p + "/entitlements/ent1/products", p + "/entitlements/ent2/products",
                       p + "/entitlements/ent4/products", p + "/entitlements/ent5/products", p + "/offerings",
                       p + "/offerings/off1/packages", p + "/packages/pk2/products", p + "/packages/pk1/products",
                       p + "/packages/pk0/products", p + "/packages/pk3/products", p + "/offerings/off3/packages",
                       p + "/packages/pk4/products", p + "/offerings/off4/packages"}));
}

// Checks which apps a target picks and which message each mismatch gives.
TEST(RevenueCatExport, AppMatching) {
  struct AppSpec {
    const char* id;
    const char* type;
    const char* identity;
  };
  // A selection is stricter than plain matching: with a Google-only target an Apple app is ignored
  // when merely present, but refused when selected. A missing ID is named only if another selected
  // app matches; if none does, the general no-match message appears.
  struct Case {
    const char* name;
    std::vector<AppSpec> apps;
    Target target;
    std::string error;  // empty: the export succeeds
  } cases[] = {
      {"app store and mac app store share the bundle ID",
       {{"appA", "app_store", kBundle}, {"appM", "mac_app_store", kBundle}},
       {},
       "multiple RevenueCat apps match apple (appA and appM); select one with --source-app"},
      {"an explicit selection settles the ambiguity",
       {{"appA", "app_store", kBundle}, {"appM", "mac_app_store", kBundle}},
       {kBundle, kPackage, {"appM"}},
       ""},
      {"a Google-only target ignores Apple apps",
       {{"appA", "app_store", kBundle}, {"appG", "play_store", kPackage}},
       {"", kPackage, {}},
       ""},
      {"a Google-only target refuses a selected Apple app",
       {{"appA", "app_store", kBundle}, {"appG", "play_store", kPackage}},
       {"", kPackage, {"appA", "appG"}},
       "RevenueCat app appA does not match the target apple identity"},
      {"a selected app with another bundle ID",
       {{"appA", "app_store", "com.other"}},
       {kBundle, kPackage, {"appA"}},
       "RevenueCat app appA does not match the target apple identity"},
      {"a selected app of an unsupported store",
       {{"appX", "amazon", kBundle}, {"appA", "app_store", kBundle}},
       {kBundle, kPackage, {"appX"}},
       "the selected RevenueCat app uses an unsupported store"},
      {"a selected ID missing beside a match",
       {{"appA", "app_store", kBundle}},
       {kBundle, kPackage, {"appA", "gone"}},
       "selected RevenueCat app gone was not found"},
      {"only missing IDs selected",
       {{"appA", "app_store", kBundle}},
       {kBundle, kPackage, {"gone"}},
       "no RevenueCat app matches this QuillBank app's bundle/package identity"},
      {"nothing matches",
       {{"appA", "app_store", "com.other"}, {"appG", "play_store", "com.other.android"}},
       {},
       "no RevenueCat app matches this QuillBank app's bundle/package identity"},
      {"a target without identities matches nothing",
       {{"appA", "app_store", kBundle}},
       {"", "", {}},
       "no RevenueCat app matches this QuillBank app's bundle/package identity"},
  };
  for (const auto& c : cases) {
    // Products are added for all three app IDs whether or not the case has the app, so the
    // successful cases have something to read.
    RevenueCatFake fake;
    for (const auto& app : c.apps) fake.addApp(kProject, app.id, app.type, app.identity);
    fake.addProduct(kProject, "prodA", "appA", "pro.monthly");
    fake.addProduct(kProject, "prodM", "appM", "pro.mac");
    fake.addProduct(kProject, "prodG", "appG", "pro_google");
    Outcome outcome = exportFrom(fake, c.target);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    if (!c.error.empty()) {
      // The app list fits in one answer, so a count of one proves that the refusal came before any
      // product request.
      EXPECT_EQ(fake.requestCount(), 1u) << c.name << ": nothing but the apps was read";
    }
  }
}

// Mappings are made for the subscription and not for each base plan, so all plans of one product
// must grant the same entitlements.
TEST(RevenueCatExport, GoogleBasePlansShareOrSplitEntitlements) {
  RevenueCatFake same;
  same.addApp(kProject, "appG", "play_store", kPackage);
  same.addProduct(kProject, "p1", "appG", "premium:monthly");
  same.addProduct(kProject, "p2", "appG", "premium:annual");
  same.addEntitlement(kProject, "e1", "pro", {"p1", "p2"});
  // Lists the plans in the opposite order to show that order does not affect the comparison.
  same.addEntitlement(kProject, "e2", "plus", {"p2", "p1"});
  Outcome shared = exportFrom(same);
  ASSERT_EQ(shared.error, "");
  ASSERT_EQ(shared.catalog["products"].size(), 1u);
  EXPECT_EQ(shared.catalog["products"][0]["base_plan_ids"], Json({"annual", "monthly"}));
  // Two plans in two entitlements make four links, but only two mappings: premium to pro and
  // premium to plus.
  EXPECT_EQ(shared.catalog["mappings"].size(), 2u);

  RevenueCatFake split;
  split.addApp(kProject, "appG", "play_store", kPackage);
  split.addProduct(kProject, "p1", "appG", "premium:monthly");
  split.addProduct(kProject, "p2", "appG", "premium:annual");
  split.addEntitlement(kProject, "e1", "pro", {"p1", "p2"});
  // Now annual grants pro and plus while monthly grants only pro. One mapping for premium cannot
  // express that, so the export is refused.
  split.addEntitlement(kProject, "e2", "plus", {"p2"});
  EXPECT_EQ(exportFrom(split).error,
            "google base plans for premium grant different entitlements. QuillBank currently maps access by "
            "subscription product; review that policy before importing");
}

TEST(RevenueCatExport, RefusesWhatItCannotCarryOver) {
  const std::string p = "/v2/projects/proj1";
  struct Case {
    const char* name;
    // Runs after addBasicProject and before the export. setList replaces the answer for one path,
    // which lets a case return records that disagree with the rest of the project.
    std::function<void(RevenueCatFake&)> change;
    std::string error;
  } cases[] = {
      {"a product of another app in the app's list",
       [&](RevenueCatFake& f) {
         // The product names an app that was not asked for, so the answer cannot be trusted to
         // belong to the selected app.
         f.setList(p + "/products", {{{"id", "x"}, {"app_id", "appZ"}, {"store_identifier", "x"}}});
       },
       "RevenueCat returned a product outside the selected source app"},
      {"a product without an ID",
       [&](RevenueCatFake& f) {
         // The app ID is that of the first app whose products are read, so the missing product ID
         // is the only thing wrong here.
         f.setList(p + "/products", {{{"app_id", "appA"}, {"store_identifier", "x"}}});
       },
       "RevenueCat product is missing its ID"},
      {"a product without a store identifier",
       [&](RevenueCatFake& f) {
         // A missing store identifier gives the same message as a missing ID.
         f.setList(p + "/products", {{{"id", "x"}, {"app_id", "appA"}}});
       },
       "RevenueCat product is missing its ID"},
      {"an entitlement product that appeared meanwhile",
       [&](RevenueCatFake& f) {
         // The ID was not in the product list read earlier. Its app is part of the export, so it
         // cannot be dropped like a product of another app.
         f.setList(p + "/entitlements/ent1/products",
                   {{{"id", "new"}, {"app_id", "appA"}, {"store_identifier", "new.product"}}});
       },
       "RevenueCat catalog changed while reading entitlement products; retry the export"},
      {"an entitlement product with another store identifier",
       [&](RevenueCatFake& f) {
         // The product list gave prodA1 as pro.monthly, so the two answers contradict each other.
         f.setList(p + "/entitlements/ent1/products",
                   {{{"id", "prodA1"}, {"app_id", "appA"}, {"store_identifier", "renamed"}}});
       },
       "RevenueCat returned inconsistent product identifiers"},
      {"a package product with another store identifier",
       [&](RevenueCatFake& f) {
         // Package answers wrap each product together with its eligibility. The mismatch is the
         // same as in the entitlement case, but the message is a different one.
         f.setList(p + "/packages/pk1/products",
                   {{{"product", {{"id", "prodA1"}, {"app_id", "appA"}, {"store_identifier", "renamed"}}},
                     {"eligibility_criteria", "all"}}});
       },
       "RevenueCat package products changed during export; retry before importing"},
      {"conditional eligibility",
       [&](RevenueCatFake& f) {
         // The product itself agrees with the product list; only the condition is one that the
         // export cannot express.
         f.setList(p + "/packages/pk1/products",
                   {{{"product", {{"id", "prodA1"}, {"app_id", "appA"}, {"store_identifier", "pro.monthly"}}},
                     {"eligibility_criteria", "ios_sdk_gte_5"}}});
       },
       "RevenueCat package $rc_monthly has conditional product eligibility that needs manual review"},
      {"two eligible products for one store",
       [&](RevenueCatFake& f) {
         // Both products belong to appA, and a package can carry only one eligible product for
         // each store.
         f.addProduct(kProject, "prodA2", "appA", "pro.monthly.alt");
         f.attach(kProject, "pk1", "prodA2");
       },
       "RevenueCat package $rc_monthly has multiple eligible products for the same store"},
      {"a Google base plan that ends the identifier",
       [&](RevenueCatFake& f) { f.addProduct(kProject, "prodG9", "appG", "premium:"); },
       "RevenueCat product prodG9 has an invalid Google base plan"},
      {"a base plan that is not an identifier",
       [&](RevenueCatFake& f) { f.addProduct(kProject, "prodG9", "appG", "premium:a b"); },
       "RevenueCat product prodG9 has an invalid Google base plan"},
      {"an offering key that is not an identifier",
       [&](RevenueCatFake& f) {
         // The space makes the key invalid, which is reported as a problem of the finished catalog
         // rather than of a single record.
         f.addOffering(kProject, "off9", "summer sale");
         // The offering needs an exportable package, since one without any is left out and its key
         // would not reach the catalog.
         f.addPackage(kProject, "off9", "pk9", "$rc_annual", 0);
         f.attach(kProject, "pk9", "prodA1");
       },
       "RevenueCat catalog needs review: Product-set identifiers and names must fit the supported catalog format."},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps replaced lists from leaking into the next one.
    RevenueCatFake fake;
    addBasicProject(fake);
    c.change(fake);
    EXPECT_EQ(exportFrom(fake).error, c.error) << c.name;
  }
}

TEST(RevenueCatExport, LegacyOnlyPackagesAndTheirOfferingsAreLeftOut) {
  RevenueCatFake fake;
  addBasicProject(fake);
  // Marked current like "default", to show that an offering left out of the catalog does not
  // become the current product set.
  fake.addOffering(kProject, "off2", "legacy", true);
  fake.addPackage(kProject, "off2", "pk2", "$rc_annual", 0);
  fake.attach(kProject, "pk2", "prodG1", "google_sdk_lt_6");
  Outcome outcome = exportFrom(fake);
  ASSERT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.catalog["product_sets"].size(), 1u);
  EXPECT_EQ(outcome.catalog["current_product_set"], "default");
  // The dropped package still leaves its note, last because this offering is read after "default".
  EXPECT_EQ(outcome.catalog["notes"].back(), quillbank::revenuecat::kLegacyEligibilityNote);
}

// Two limits work together: package notes stop once there are 95 notes, and the finished list is
// cut to 100.
TEST(RevenueCatExport, PackageNotesStopAtNinetyFiveButLegacyNotesDoNot) {
  RevenueCatFake fake;
  addBasicProject(fake);
  // The basic package gives notes 2 and 3; 92 of these 96 Apple packages give notes 4 to 95.
  for (int i = 1; i <= 96; ++i) {
    std::string id = "extra" + std::to_string(i);
    // Positions 1 to 96 follow the basic package at 0, so the notes come in numeric order.
    fake.addPackage(kProject, "off1", id, "tier_" + std::to_string(i), i);
    fake.attach(kProject, id, "prodA1");
  }
  // Then twelve packages whose only product is a legacy Google variant.
  for (int i = 1; i <= 12; ++i) {
    std::string id = "legacy" + std::to_string(i);
    // Positions from 201 up place these after all the tier packages, so their notes are added when
    // the package limit has already been reached.
    fake.addPackage(kProject, "off1", id, "legacy_" + std::to_string(i), 200 + i);
    fake.attach(kProject, id, "prodG1", "google_sdk_lt_6");
  }
  Outcome outcome = exportFrom(fake);
  ASSERT_EQ(outcome.error, "");
  const Json& notes = outcome.catalog["notes"];
  ASSERT_EQ(notes.size(), 100u);  // 95 + 12 legacy notes, cut to the first 100
  EXPECT_EQ(notes[1], note("$rc_monthly", "rc_monthly_apple"));
  EXPECT_EQ(notes[2], note("$rc_monthly", "rc_monthly_google"));
  // Index 0 holds the general note and 1 and 2 the basic package, so tier_1 is at index 3 and
  // tier_92 at 3 + 91 = 94.
  EXPECT_EQ(notes[94], note("tier_92", "tier_92_apple"));
  // Five of the twelve legacy notes fit into the remaining places.
  for (size_t i = 95; i < 100; ++i) EXPECT_EQ(notes[i], quillbank::revenuecat::kLegacyEligibilityNote) << i;
  // Two basic packages plus 96 tiers: tier_93 to tier_96 lose their notes but are still exported.
  EXPECT_EQ(outcome.catalog["product_sets"][0]["packages"].size(), 98u);
}

}  // namespace
