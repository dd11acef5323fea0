// `migrate store`: its options as parsed (the store word included), and its runs against the
// scripted service: paging with its guards, the product filter, the size limits, and the
// products-only catalog handed to the import.
#include "cli/commands/migrate_store.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"

namespace quillbank::cli {
namespace {

using testing::applyPath;
using testing::Bodies;
using testing::errorOf;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::planAnswer;
using testing::previewPath;
using testing::ScriptedServer;
using Fake = testing::QuillBankFake;
using Json = nlohmann::ordered_json;

// Tests the import of a store's products through the service. The helpers build products and
// pages, and a test queues the pages in the order they should be requested, followed by the
// preview and sometimes an apply. The command resolves the app, follows cursors until a page names
// no next one, filters and checks what it gathered, and encodes it as a catalog with products
// alone. The guards stop a run before the preview, so those tests queue no preview and rely on
// `verify()` to show that none was sent.
std::string storePath(const std::string& store) { return Fake::appPath() + "/store-products/" + store; }

// The display name is derived from the id, so "a" is shown as "a name", and a test can tell from
// the catalog which product an entry came from.
Json storeProduct(const std::string& id, const std::string& platform = "apple") {
  return {{"platform", platform}, {"product_id", id}, {"display_name", id + " name"}, {"product_type", "subscription"}};
}

// Ids are the prefix plus an index: a count of 2 with prefix "a" gives "a0" and "a1". Different
// prefixes keep the ids of separate pages apart.
Json storeProducts(int count, const std::string& prefix, const std::string& platform = "apple") {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(storeProduct(prefix + std::to_string(i), platform));
  return list;
}

// An empty `next` leaves `nextCursor` out altogether, and that is what marks the last page.
FakeResponse storePage(const Json& items, const std::string& next = "") {
  Json body = {{"products", items}, {"notes", Json::array()}};
  if (!next.empty()) body["nextCursor"] = next;
  return jsonResponse(body.dump());
}

// Asserts the page request asked for `cursor`.
ScriptedServer::Check cursorIs(const std::string& cursor) {
  // Compares the whole body, so a page request may carry nothing but the cursor; the first page
  // sends an empty one. The cursor is captured by copy because the check runs long after this
  // function has returned.
  return [cursor](const FakeRequest& request) { EXPECT_EQ(Json::parse(request.body), Json({{"cursor", cursor}})); };
}

// The catalog text a preview carried.
Json previewedCatalog(const Bodies& bodies) {
  // The first captured body must be the preview, so page requests are checked with `cursorIs` and
  // not captured into the same list.
  EXPECT_EQ(bodies[0]["format"], "json");
  EXPECT_EQ(bodies[0]["activate_current"], false);
  // The catalog travels as a string inside the JSON body, so it is parsed a second time here.
  return Json::parse(bodies[0]["content"].get<std::string>());
}

// Runs `migrate store` for the standard app; returns the error's message, "" when none.
std::string runStore(SignedInProcess& s, const std::string& store, std::vector<std::string> products = {},
                     bool apply = false) {
  // The products are given as the parser leaves them, already split on commas.
  MigrateStoreOptions options{.store = store, .appID = Fake::kAppID, .apply = apply, .products = std::move(products)};
  return errorOf([&] { runMigrateStore(s.in.context, options, s.in.runner->console, s.in.runner->scope()); });
}

TEST(MigrateStoreCommand, ParsesItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    MigrateStoreOptions parsed;
  } cases[] = {
      {{"apple"}, "", {.store = "apple"}},
      {{"google", "app-1", "--product", "a,b", "--product", "c", "--apply"},
       "",
       {.store = "google", .appID = "app-1", .apply = true, .products = {"a", "b", "c"}}},
      // The store is exactly one of two words, refused before anything is asked of the service.
      {{"Apple", Fake::kAppID}, "store must be apple or google", {}},
      {{"GOOGLE", Fake::kAppID}, "store must be apple or google", {}},
      {{"amazon", Fake::kAppID}, "store must be apple or google", {}},
      {{}, "accepts between 1 and 2 arg(s), received 0", {}},
      {{"apple", "app-1", "extra"}, "accepts between 1 and 2 arg(s), received 3", {}},
      {{"apple", "--product"}, "flag needs an argument: --product", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    std::ostringstream help;
    std::optional<MigrateStoreOptions> parsed;
    EXPECT_EQ(errorOf([&] { newMigrateStoreCommand([&](const auto& o) { parsed = o; })->execute(c.args, help); }),
              c.error);
    // Options must be present exactly when no error is expected; otherwise the test stops before
    // reading an empty optional.
    ASSERT_EQ(parsed.has_value(), c.error.empty());
    if (!parsed) continue;
    EXPECT_EQ(parsed->store, c.parsed.store);
    EXPECT_EQ(parsed->appID, c.parsed.appID);
    EXPECT_EQ(parsed->apply, c.parsed.apply);
    EXPECT_EQ(parsed->products, c.parsed.products);
  }
}

TEST(MigrateStore, OnePageGoesStraightToThePreview) {
  SignedInProcess s;
  Bodies bodies;
  // Holds "pro.monthly" twice to show that repeats are not merged. The catalog is then compared as
  // text, which also fixes its key order and compact form.
  Json items = Json::array({storeProduct("pro.monthly"), storeProduct("pro.monthly"), storeProduct("lifetime")});
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), storePage(items), cursorIs(""))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 0, 0)), bodies.capture());
  s.in.runner->json = true;
  ASSERT_EQ(runStore(s, "apple"), "");
  ASSERT_EQ(bodies.size(), 1u);
  // Products in the order received, repeats kept, nothing normalized; the other lists empty.
  EXPECT_EQ(
      bodies[0]["content"],
      R"({"version":1,"source":"apple_store","apple_bundle_id":"com.example.demo","products":[)"
      R"({"platform":"apple","product_id":"pro.monthly","display_name":"pro.monthly name","product_type":"subscription"},)"
      R"({"platform":"apple","product_id":"pro.monthly","display_name":"pro.monthly name","product_type":"subscription"},)"
      R"({"platform":"apple","product_id":"lifetime","display_name":"lifetime name","product_type":"subscription"}],)"
      R"("access_levels":[],"mappings":[],"product_sets":[]})");
  EXPECT_EQ(Json::parse(s.in.out.str())["digest"], "digest-1");
  s.fake.verify();
}

// Three pages give 2 + 1 + 0 products. The last is empty and names no cursor, so it ends the
// paging without adding anything, and the preview carries 3.
TEST(MigrateStore, GooglePagesFollowTheCursorAndApply) {
  SignedInProcess s;
  Bodies bodies;
  s.fake.expectResolveApp()
      .expect("POST", storePath("google"), storePage(storeProducts(2, "a", "google"), "c1"), cursorIs(""))
      .expect("POST", storePath("google"), storePage(storeProducts(1, "b", "google"), "c2"), cursorIs("c1"))
      .expect("POST", storePath("google"), storePage(Json::array()), cursorIs("c2"))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 3, 0, 0)), bodies.capture())
      .expect("POST", applyPath(), jsonResponse(R"({"id":"imp-9","alreadyApplied":true})"), bodies.capture());
  s.in.runner->yes = true;
  ASSERT_EQ(runStore(s, "google", {}, true), "");
  Json catalog = previewedCatalog(bodies);
  EXPECT_EQ(catalog["source"], "google_play");
  EXPECT_EQ(catalog["google_package_name"], Fake::kPackageName);
  // The catalog names the identity of its own store only, though the app has both.
  EXPECT_FALSE(catalog.contains("apple_bundle_id"));
  EXPECT_EQ(catalog["products"].size(), 3u);
  ASSERT_EQ(bodies.size(), 2u);
  // The capture list is shared by preview and apply, so index 1 is the apply.
  EXPECT_EQ(bodies[1]["expected_digest"], "digest-1");
  // An import the service had already applied still counts as success, and its answer is printed
  // as received.
  EXPECT_EQ(Json::parse(s.in.out.str())["alreadyApplied"], true);
  s.fake.verify();
}

// The page answer is an empty object. Missing products read as an empty list and a missing cursor
// as the last page, and the empty catalog is still previewed.
TEST(MigrateStore, StoreWithoutProductsPreviewsAnEmptyList) {
  SignedInProcess s;
  Bodies bodies;
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), jsonResponse("{}"))
      .expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 0, 0)), bodies.capture());
  ASSERT_EQ(runStore(s, "apple"), "");
  EXPECT_EQ(previewedCatalog(bodies)["products"], Json::array());
  s.fake.verify();
}

// The page requested with "c1" names "c1" again. Following it would loop, so the run stops there,
// and the products read so far are not imported.
TEST(MigrateStore, RepeatedCursorStopsBeforeAnyPreview) {
  SignedInProcess s;
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), storePage(storeProducts(1, "a"), "c1"))
      .expect("POST", storePath("apple"), storePage(storeProducts(1, "b"), "c1"), cursorIs("c1"));
  EXPECT_EQ(runStore(s, "apple"), "store repeated a page; reload before importing");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();
}

TEST(MigrateStore, AtMost100PagesAreRequested) {
  // A 100th page that ends the paging is read and previewed; one that names a next page fails.
  for (bool lastNamesNext : {false, true}) {
    SCOPED_TRACE(lastNamesNext);
    SignedInProcess s;
    Bodies bodies;
    s.fake.expectResolveApp();
    for (int i = 0; i < 100; ++i) {
      // Page 0 is asked for with an empty cursor and names "c1"; page 99 is asked for with "c99"
      // and names "c100" only in the failing round.
      bool next = i < 99 || lastNamesNext;
      s.fake.expect("POST", storePath("apple"),
                    storePage(storeProducts(1, "p" + std::to_string(i) + "-"), next ? "c" + std::to_string(i + 1) : ""),
                    cursorIs(i == 0 ? "" : "c" + std::to_string(i)));
    }
    // In the failing round no preview is queued, since the 100 pages already read must not be
    // imported as a partial catalog.
    if (!lastNamesNext) {
      s.fake.expect("POST", previewPath(), jsonResponse(planAnswer(true, 100, 0, 0)), bodies.capture());
    }
    s.in.runner->json = true;
    std::string error = runStore(s, "apple");
    if (lastNamesNext) {
      EXPECT_EQ(error, "store exceeded the 100-page limit; no partial catalog was imported");
      EXPECT_EQ(s.in.err.str(), "");
    } else {
      ASSERT_EQ(error, "");
      EXPECT_EQ(previewedCatalog(bodies)["products"].size(), 100u);
    }
    s.fake.verify();  // exactly 100 page requests; a preview only when every page was read
  }
}

// 1000 + 1000 products is exactly the limit and is previewed. In the second part the third page
// brings number 2001, and the run fails there without following that page's cursor "c3".
TEST(MigrateStore, TwoThousandProductsFitAndOneMoreFailsAtOnce) {
  {
    SignedInProcess s;
    Bodies bodies;
    s.fake.expectResolveApp()
        .expect("POST", storePath("apple"), storePage(storeProducts(1000, "a"), "c1"))
        .expect("POST", storePath("apple"), storePage(storeProducts(1000, "b")))
        .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2000, 0, 0)), bodies.capture());
    s.in.runner->json = true;
    ASSERT_EQ(runStore(s, "apple"), "");
    EXPECT_EQ(previewedCatalog(bodies)["products"].size(), 2000u);
    s.fake.verify();
  }
  SignedInProcess s;
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), storePage(storeProducts(1000, "a"), "c1"))
      .expect("POST", storePath("apple"), storePage(storeProducts(1000, "b"), "c2"))
      .expect("POST", storePath("apple"), storePage(storeProducts(1, "c"), "c3"));  // its next page is never asked for
  EXPECT_EQ(runStore(s, "apple"), "store catalog is too large; narrow it with --product");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();
}

TEST(MigrateStore, FilterKeepsOnlyTheNamedProducts) {
  SignedInProcess s;
  Bodies bodies;
  // 2,500 products outside the filter neither appear nor count towards the 2,000.
  Json first = storeProducts(2500, "other");
  // The wanted product comes after the 2,500 others, so the first page alone is over the limit
  // unless the filter runs before the count.
  first.push_back(storeProduct("a"));
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), storePage(first, "c1"))
      .expect("POST", storePath("apple"), storePage(Json::array({storeProduct("c"), storeProduct("a")})))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 0, 0)), bodies.capture());
  s.in.runner->json = true;
  ASSERT_EQ(runStore(s, "apple", {"a", "c"}), "");
  Json ids = Json::array();
  Json catalog = previewedCatalog(bodies);
  for (const auto& p : catalog["products"]) ids.push_back(p["product_id"]);
  // Order and repeats follow the pages, not the filter: "a" from the first page, then "c" and "a"
  // from the second.
  EXPECT_EQ(ids, Json::array({"a", "c", "a"}));
  s.fake.verify();
}

// A named product is known to be missing only once the last page is read. One missing name fails
// the whole run, even though "a" and "c" were found.
TEST(MigrateStore, FilterNamingAMissingProductFails) {
  SignedInProcess s;
  s.fake.expectResolveApp().expect("POST", storePath("apple"),
                                   storePage(Json::array({storeProduct("a"), storeProduct("c")})));
  // As the parser hands over "--product a --product b,c".
  EXPECT_EQ(runStore(s, "apple", {"a", "b", "c"}), "selected product b was not returned by the store");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();                // no preview
}

TEST(MigrateStore, EncodedCatalogAbove512KiBFails) {
  SignedInProcess s;
  Json items = Json::array();
  // 200 names of 3000 bytes come to 600000 bytes, above the 524288 allowed, while 200 products
  // stay far below the count limit. Only the size check can fail here.
  for (int i = 0; i < 200; ++i) {
    Json p = storeProduct("p" + std::to_string(i));
    p["display_name"] = std::string(3000, 'n');
    items.push_back(p);
  }
  s.fake.expectResolveApp().expect("POST", storePath("apple"), storePage(items));
  EXPECT_EQ(runStore(s, "apple"), "catalog exceeds 512 KiB; narrow it with --product");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();
}

TEST(MigrateStore, AppWithoutTheStoreIdentityIsRefusedBeforeReading) {
  SignedInProcess s;
  // The app has a bundle ID but an empty package name, so it lacks just the identity the Google
  // import needs.
  s.fake.expectResolveApp(Json::array({Fake::app(Fake::kAppID, Fake::kAppName, Fake::kBundleID, "")}));
  EXPECT_EQ(runStore(s, "google"), "add this app's Google package name in App settings first");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();                // no store-products request
}

// The error text is chosen by the 404 status, as the body holds no message, and the failed page
// ends the run without a preview.
TEST(MigrateStore, ServiceRefusalOfAPageEndsTheCommand) {
  SignedInProcess s;
  s.fake.expectResolveApp().expect("POST", storePath("apple"), jsonResponse("{}", 404));
  EXPECT_EQ(runStore(s, "apple"),
            "The resource was not found in the selected project. Check --project and the app ID.");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
