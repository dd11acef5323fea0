// `migrate store` from the binary against the QuillBank fake: the store argument, paging with its
// guards, the product filter, the size limits, and the products-only catalog handed to the import.
#include "e2e/catalog_support.h"

namespace quillbank::testing {
namespace {

std::string storePath(const std::string& store) { return Fake::appPath() + "/store-products/" + store; }

// Json keeps keys in insertion order, and OnePageGoesStraightToThePreview compares the catalog as
// text, so the order of these fields matters.
Json product(const std::string& id, const std::string& platform = "apple") {
  return {{"platform", platform}, {"product_id", id}, {"display_name", id + " name"}, {"product_type", "subscription"}};
}

// IDs are the prefix and an index: products(2, "a") gives a0 and a1. Pages built with different
// prefixes therefore share no ID.
Json products(int count, const std::string& prefix, const std::string& platform = "apple") {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(product(prefix + std::to_string(i), platform));
  return list;
}

// An empty `next` leaves nextCursor out of the body altogether, which is how a page says that it
// is the last one.
FakeResponse page(const Json& items, const std::string& next = "") {
  Json body = {{"products", items}, {"notes", Json::array()}};
  if (!next.empty()) body["nextCursor"] = next;
  return jsonResponse(body.dump());
}

// Asserts the page request asked for `cursor`.
ScriptedServer::Check cursorIs(const std::string& cursor) {
  // The cursor is captured by value, because the check runs when the request arrives, long after
  // this function has returned. The body must hold the cursor and nothing else; the first page is
  // asked for with an empty one.
  return [cursor](const FakeRequest& request) { EXPECT_EQ(Json::parse(request.body), Json({{"cursor", cursor}})); };
}

// The catalog text a preview carried.
Json previewedCatalog(const Bodies& bodies) {
  // The catalog travels as a string inside the request's JSON, so it is parsed a second time.
  // Callers first assert that the run succeeded, since bodies[0] needs a captured preview.
  EXPECT_EQ(bodies[0]["format"], "json");
  EXPECT_EQ(bodies[0]["activate_current"], false);
  return Json::parse(bodies[0]["content"].get<std::string>());
}

TEST(CatalogStore, StoreMustBeExactlyAppleOrGoogle) {
  // Two entries differ from a valid store only in letter case, so the comparison must not fold
  // case.
  for (const char* store : {"Apple", "GOOGLE", "amazon"}) {
    CatalogSetup s;
    auto result = s.run({"migrate", "store", store, Fake::kAppID});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: store must be apple or google\n");
    s.fake.verify();  // nothing was asked of the service
  }
}

TEST(CatalogStore, OnePageGoesStraightToThePreview) {
  CatalogSetup s;
  Bodies bodies;
  // The same product appears twice on purpose: the command must hand both on and leave duplicates
  // to the service.
  Json items = Json::array({product("pro.monthly"), product("pro.monthly"), product("lifetime")});
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), page(items), cursorIs(""))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 0, 0)), bodies.capture());
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(bodies.size(), 1u);
  // Products in the order received, repeats kept, nothing normalized; the other lists empty.
  EXPECT_EQ(
      bodies[0]["content"],
      R"({"version":1,"source":"apple_store","apple_bundle_id":"com.example.demo","products":[)"
      R"({"platform":"apple","product_id":"pro.monthly","display_name":"pro.monthly name","product_type":"subscription"},)"
      R"({"platform":"apple","product_id":"pro.monthly","display_name":"pro.monthly name","product_type":"subscription"},)"
      R"({"platform":"apple","product_id":"lifetime","display_name":"lifetime name","product_type":"subscription"}],)"
      R"("access_levels":[],"mappings":[],"product_sets":[]})");
  // Without --apply the run ends at the preview, whose answer is what it prints; no apply request
  // is scripted.
  EXPECT_EQ(Json::parse(result.out)["digest"], "digest-1");
  s.fake.verify();
}

TEST(CatalogStore, GooglePagesFollowTheCursorAndApply) {
  CatalogSetup s;
  Bodies bodies;
  // The cursors form a chain: an empty one returns c1, c1 returns c2, and c2 returns an empty page
  // with no next cursor, which ends the paging. That makes 2 + 1 + 0 = 3 products.
  s.fake.expectResolveApp()
      .expect("POST", storePath("google"), page(products(2, "a", "google"), "c1"), cursorIs(""))
      .expect("POST", storePath("google"), page(products(1, "b", "google"), "c2"), cursorIs("c1"))
      .expect("POST", storePath("google"), page(Json::array()), cursorIs("c2"))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 3, 0, 0)), bodies.capture())
      .expect("POST", applyPath(), jsonResponse(R"({"id":"imp-9","alreadyApplied":true})"), bodies.capture());
  auto result = s.run({"migrate", "store", "google", Fake::kAppID, "--apply", "--yes"});
  ASSERT_EQ(result.status, 0) << result.err;
  Json catalog = previewedCatalog(bodies);
  EXPECT_EQ(catalog["source"], "google_play");
  EXPECT_EQ(catalog["google_package_name"], Fake::kPackageName);
  // The catalog names only the identity of the store that was read, so the Apple bundle ID is
  // absent even though the app has one.
  EXPECT_FALSE(catalog.contains("apple_bundle_id"));
  EXPECT_EQ(catalog["products"].size(), 3u);
  ASSERT_EQ(bodies.size(), 2u);
  // bodies[1] is the apply request. It repeats the digest that the preview returned, which ties
  // the import to the plan that was shown.
  EXPECT_EQ(bodies[1]["expected_digest"], "digest-1");
  EXPECT_EQ(Json::parse(result.out)["alreadyApplied"], true);
  s.fake.verify();
}

TEST(CatalogStore, StoreWithoutProductsPreviewsAnEmptyList) {
  CatalogSetup s;
  Bodies bodies;
  // The page has neither products nor a cursor. It must count as an empty last page, and the
  // preview must carry an empty array rather than null or no key.
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), jsonResponse("{}"))
      .expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 0, 0)), bodies.capture());
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(previewedCatalog(bodies)["products"], Json::array());
  s.fake.verify();
}

TEST(CatalogStore, RepeatedCursorStopsBeforeAnyPreview) {
  CatalogSetup s;
  // The page fetched with c1 names c1 again, so following it would never end. The command stops
  // after the second answer and no preview is scripted.
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), page(products(1, "a"), "c1"))
      .expect("POST", storePath("apple"), page(products(1, "b"), "c1"), cursorIs("c1"));
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: store repeated a page; reload before importing\n");
  s.fake.verify();
}

TEST(CatalogStore, AtMost100PagesAreRequested) {
  // A 100th page that ends the paging is read and previewed; one that names a next page fails.
  for (bool lastNamesNext : {false, true}) {
    SCOPED_TRACE(lastNamesNext);
    CatalogSetup s;
    Bodies bodies;
    s.fake.expectResolveApp();
    for (int i = 0; i < 100; ++i) {
      // The first request sends an empty cursor and gets c1, the next sends c1 and gets c2, and
      // the hundredth sends c99. Only when lastNamesNext is set does that last page name c100.
      bool next = i < 99 || lastNamesNext;
      s.fake.expect("POST", storePath("apple"),
                    page(products(1, "p" + std::to_string(i) + "-"), next ? "c" + std::to_string(i + 1) : ""),
                    cursorIs(i == 0 ? "" : "c" + std::to_string(i)));
    }
    if (!lastNamesNext) {
      s.fake.expect("POST", previewPath(), jsonResponse(planAnswer(true, 100, 0, 0)), bodies.capture());
    }
    auto result = s.run({"migrate", "store", "apple", Fake::kAppID, "--json"});
    if (lastNamesNext) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, R"({"error":"store exceeded the 100-page limit; no partial catalog was imported"})"
                            "\n");
    } else {
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(previewedCatalog(bodies)["products"].size(), 100u);
    }
    s.fake.verify();  // exactly 100 page requests; a preview only when every page was read
  }
}

TEST(CatalogStore, TwoThousandProductsFitAndOneMoreFailsAtOnce) {
  {
    CatalogSetup s;
    Bodies bodies;
    // 1,000 + 1,000 products meet the limit of 2,000 exactly and must still pass.
    s.fake.expectResolveApp()
        .expect("POST", storePath("apple"), page(products(1000, "a"), "c1"))
        .expect("POST", storePath("apple"), page(products(1000, "b")))
        .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2000, 0, 0)), bodies.capture());
    auto result = s.run({"migrate", "store", "apple", Fake::kAppID, "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(previewedCatalog(bodies)["products"].size(), 2000u);
    s.fake.verify();
  }
  // The third page brings the total to 2,001. The command must fail on the count there, although
  // the page offers c3.
  CatalogSetup s;
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), page(products(1000, "a"), "c1"))
      .expect("POST", storePath("apple"), page(products(1000, "b"), "c2"))
      .expect("POST", storePath("apple"), page(products(1, "c"), "c3"));  // its next page is never asked for
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: store catalog is too large; narrow it with --product\n");
  s.fake.verify();
}

TEST(CatalogStore, FilterKeepsOnlyTheNamedProducts) {
  CatalogSetup s;
  Bodies bodies;
  // 2,500 products outside the filter neither appear nor count towards the 2,000.
  Json first = products(2500, "other");
  // The wanted product comes after the 2,500 others on the page, so a limit applied before the
  // filter would fail the run.
  first.push_back(product("a"));
  s.fake.expectResolveApp()
      .expect("POST", storePath("apple"), page(first, "c1"))
      .expect("POST", storePath("apple"), page(Json::array({product("c"), product("a")})))
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 0, 0)), bodies.capture());
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID, "--product", "a", "--product", "c", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  Json ids = Json::array();
  Json catalog = previewedCatalog(bodies);
  for (const auto& p : catalog["products"]) ids.push_back(p["product_id"]);
  // The kept products stay in the order received, page by page, and not in the order of the flags.
  // The repeated "a" stays too.
  EXPECT_EQ(ids, Json::array({"a", "c", "a"}));
  s.fake.verify();
}

TEST(CatalogStore, FilterNamingAMissingProductFails) {
  CatalogSetup s;
  s.fake.expectResolveApp().expect("POST", storePath("apple"), page(Json::array({product("a"), product("c")})));
  // A comma separates values inside one flag, so this selects a, b and c. The store returns a and
  // c, and the error must name b alone.
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID, "--product", "a", "--product", "b,c"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: selected product b was not returned by the store\n");
  s.fake.verify();  // no preview
}

TEST(CatalogStore, EncodedCatalogAbove512KiBFails) {
  CatalogSetup s;
  Json items = Json::array();
  // 200 names of 3,000 bytes make 600,000 bytes, above 512 KiB (524,288), while 200 products stay
  // far below the count limit. Only the size check can end this run.
  for (int i = 0; i < 200; ++i) {
    Json p = product("p" + std::to_string(i));
    p["display_name"] = std::string(3000, 'n');
    items.push_back(p);
  }
  s.fake.expectResolveApp().expect("POST", storePath("apple"), page(items));
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: catalog exceeds 512 KiB; narrow it with --product\n");
  s.fake.verify();
}

TEST(CatalogStore, AppWithoutTheStoreIdentityIsRefusedBeforeReading) {
  CatalogSetup s;
  // The app has a bundle ID but an empty Google package name, so it could be read from Apple and
  // not from Google.
  s.fake.expectResolveApp(Json::array({Fake::app(Fake::kAppID, Fake::kAppName, Fake::kBundleID, "")}));
  auto result = s.run({"migrate", "store", "google", Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: add this app's Google package name in App settings first\n");
  s.fake.verify();  // no store-products request
}

TEST(CatalogStore, ServiceRefusalOfAPageEndsTheCommand) {
  CatalogSetup s;
  // The refusal's body is empty JSON, so the sentence expected below comes from the command and is
  // chosen by the status, 404.
  s.fake.expectResolveApp().expect("POST", storePath("apple"), jsonResponse("{}", 404));
  auto result = s.run({"migrate", "store", "apple", Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: The resource was not found in the selected project. Check --project and the app ID.\n");
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
