// Catalog import endpoints: preview, digest-guarded additive apply, and the import history.
#include <httplib.h>

#include <map>
#include <optional>

#include "sandbox/catalog.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

// Preview and apply both read their body here, so the same body gives the same plan input in each.
ImportRequest importRequest(const Json& body) {
  ImportRequest request;
  request.format = stringMember(body, "format");
  request.content = stringMember(body, "content");
  request.activateCurrent = boolMember(body, "activate_current");
  if (request.content.size() > kMaxCatalogBytes) refuse(400, "catalog content must be at most 512 KiB");
  return request;
}

std::vector<std::string> readBasePlans(const std::string& text) {
  std::vector<std::string> plans;
  for (const auto& item : platform::parseJSON(text)) plans.push_back(item.get<std::string>());
  return plans;
}

// Builds the stored side of the comparison from the app's rows. The queries for products, access
// levels, mappings and sets need no order because Comparison indexes them by key. Sets must be
// read before packages, which are attached to them.
StoredCatalog loadCatalog(Database& db, const AppAccess& app) {
  StoredCatalog stored;
  stored.currentProductSet = app.currentProductSet;
  auto products = db.query(
      "SELECT platform, product_id, display_name, product_type, base_plan_ids FROM catalog_products WHERE app_id = ?",
      app.id);
  while (products.step()) {
    stored.products.push_back(
        {products.text(0), products.text(1), products.text(2), products.text(3), readBasePlans(products.text(4))});
  }
  auto levels = db.query("SELECT lookup_key, display_name FROM catalog_access_levels WHERE app_id = ?", app.id);
  while (levels.step()) stored.accessLevels.push_back({levels.text(0), levels.text(1)});
  auto mappings = db.query(
      "SELECT platform, product_id, access_level_key, grant_mode FROM catalog_mappings WHERE app_id = ?", app.id);
  while (mappings.step()) {
    stored.mappings.push_back({mappings.text(0), mappings.text(1), mappings.text(2), mappings.text(3)});
  }
  // Maps a set key to a position in productSets, not to a pointer, because the vector may move its
  // elements while it grows.
  std::map<std::string, size_t> setIndex;
  auto sets = db.query("SELECT set_key, identifier, display_name FROM catalog_product_sets WHERE app_id = ?", app.id);
  while (sets.step()) {
    setIndex[sets.text(0)] = stored.productSets.size();
    stored.productSets.push_back({sets.text(1), sets.text(2), {}});
  }
  auto packages = db.query(
      "SELECT set_key, identifier, platform, product_id, package_type, position, base_plan_id "
      "FROM catalog_packages WHERE app_id = ? ORDER BY position",
      app.id);
  while (packages.step()) {
    auto it = setIndex.find(packages.text(0));
    // A package whose set has no row is left out of the comparison.
    if (it == setIndex.end()) continue;
    stored.productSets[it->second].packages.push_back({packages.text(1), packages.text(2), packages.text(3),
                                                       packages.text(4), packages.integer(5), packages.text(6)});
  }
  return stored;
}

// Writes what the plan marked as new. These are plain inserts without an upsert, so the additions
// must come from a plan made against the same state of the tables; apply does this by planning and
// storing inside one transaction.
void storeAdditions(Database& db, const AppAccess& app, const Additions& additions) {
  for (const auto& p : additions.products) {
    db.query(
          "INSERT INTO catalog_products (app_id, platform, product_id, display_name, product_type, base_plan_ids) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          app.id, p.platform, p.productID, p.displayName, p.productType, platform::encodeJSON(Json(p.basePlanIDs)))
        .run();
  }
  for (const auto& a : additions.accessLevels) {
    db.query("INSERT INTO catalog_access_levels (app_id, lookup_key, display_name) VALUES (?, ?, ?)", app.id,
             a.lookupKey, a.displayName)
        .run();
  }
  for (const auto& m : additions.mappings) {
    db.query(
          "INSERT INTO catalog_mappings (app_id, platform, product_id, access_level_key, grant_mode) "
          "VALUES (?, ?, ?, ?, ?)",
          app.id, m.platform, m.productID, m.accessLevelKey, m.grantMode)
        .run();
  }
  for (const auto& s : additions.productSets) {
    db.query("INSERT INTO catalog_product_sets (app_id, set_key, identifier, display_name) VALUES (?, ?, ?, ?)", app.id,
             setKey(s.identifier), s.identifier, s.displayName)
        .run();
  }
  // Sets are inserted before this loop, so a new set's row is there before its packages. The key
  // may also belong to a set that was stored earlier.
  for (const auto& [key, p] : additions.packages) {
    db.query(
          "INSERT INTO catalog_packages (app_id, set_key, identifier, platform, product_id, package_type, "
          "position, base_plan_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          app.id, key, p.identifier, p.platform, p.productID, p.packageType, static_cast<int64_t>(p.position),
          p.basePlanID)
        .run();
  }
  // An empty activateSet leaves the current set as it is. The column takes the identifier as
  // written, not its key; planActivation lowers the case when it compares.
  if (!additions.activateSet.empty()) {
    db.query("UPDATE apps SET current_product_set = ? WHERE id = ?", additions.activateSet, app.id).run();
  }
}

// The answer to repeat for an import applied earlier, with the request digest that tells whether
// the same request came back.
struct RecordedImport {
  Json result;
  std::string requestDigest;
};

// Reads columns by number in the order of kImportColumns, and needs a row that has already been
// stepped to. Columns 3 to 5 are the created, kept and conflict counts.
Json importRecord(const Statement& row, bool alreadyApplied) {
  ci::Counts counts{row.integer(3), row.integer(4), row.integer(5)};
  Json countsJSON;
  ci::to_json(countsJSON, counts);
  return Json{{"id", row.text(0)},    {"appId", row.text(1)},     {"source", row.text(2)},
              {"counts", countsJSON}, {"appliedAt", row.text(6)}, {"alreadyApplied", alreadyApplied}};
}

// Shared by the import queries; a column moved or inserted here shifts the numbers used in
// importRecord and the request_digest at 7 in findImport.
constexpr const char* kImportColumns = "id, app_id, source, created, kept, conflicts, applied_at, request_digest";

// Looks the import up by plan digest within one app. The result is marked alreadyApplied because a
// row found here comes from an earlier apply.
std::optional<RecordedImport> findImport(Database& db, const std::string& appID, const std::string& planDigest) {
  auto row =
      db.query(std::string("SELECT ") + kImportColumns + " FROM catalog_imports WHERE app_id = ? AND plan_digest = ?",
               appID, planDigest);
  if (!row.step()) return std::nullopt;
  return RecordedImport{importRecord(row, true), row.text(7)};
}

// Records an applied import and returns its record.
Json recordImport(Database& db, const AppAccess& app, const ci::Plan& plan, const std::string& digestOfRequest) {
  std::string id = newUUID();
  db.query(
        "INSERT INTO catalog_imports (id, app_id, source, plan_digest, request_digest, created, kept, conflicts, "
        "applied_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, app.id, plan.source, plan.digest, digestOfRequest, static_cast<int64_t>(plan.counts.create),
        static_cast<int64_t>(plan.counts.keep), static_cast<int64_t>(plan.counts.conflicts), nowText())
      .run();
  auto row = db.query(std::string("SELECT ") + kImportColumns + " FROM catalog_imports WHERE id = ?", id);
  row.step();
  return importRecord(row, false);
}

// Runs the same planning as apply but stores nothing. A catalog with issues or conflicts is still
// answered with 200, since the plan itself is the answer.
void preview(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], false);
  ImportRequest importBody = importRequest(jsonBody(request));
  PlanOutcome outcome = buildPlan(app.id, importBody, loadCatalog(sandbox.db, app));
  Json answer;
  ci::to_json(answer, outcome.plan);
  reply(response, 200, answer);
}

void apply(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], true);
  Json body = jsonBody(request);
  ImportRequest importBody = importRequest(body);
  std::string expected = stringMember(body, "expected_digest");
  if (expected.empty()) refuse(400, "expected_digest is required: apply the digest of a preview");

  // Covers the lookup, the new plan and the inserts. Commit is reached only after the import is
  // recorded, so a failure partway does not commit additions without their record.
  Transaction transaction(sandbox.db);
  std::string thisRequest = requestDigest(importBody);
  auto recorded = findImport(sandbox.db, app.id, expected);
  // A repeat must be caught before planning: once the first apply has turned creates into keeps, a
  // fresh plan has another digest and the repeat would get a 409.
  if (recorded && recorded->requestDigest == thisRequest) {
    reply(response, 200, recorded->result);
    return;
  }
  // The plan is made again from the catalog as it is now: a different digest means that the app's
  // catalog (or the file) changed since the preview.
  PlanOutcome outcome = buildPlan(app.id, importBody, loadCatalog(sandbox.db, app));
  const ci::Plan& plan = outcome.plan;
  if (plan.digest != expected) refuse(409, "the catalog changed since the preview; preview the import again");
  // Reached when another request yields a plan already recorded, for example a reformatted file
  // whose entries were all kept. The earlier result is returned and no second record is made.
  if (recorded) {
    reply(response, 200, recorded->result);
    return;
  }
  if (!plan.issues.empty()) refuse(400, "the import is blocked by issues; resolve them and preview again");
  if (plan.counts.conflicts > 0) refuse(409, "the import conflicts with the stored catalog; resolve the conflicts");

  storeAdditions(sandbox.db, app, outcome.additions);
  Json result = recordImport(sandbox.db, app, plan, thisRequest);
  transaction.commit();
  reply(response, 200, result);
}

void history(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], false);
  auto rows = sandbox.db.query(
      std::string("SELECT ") + kImportColumns + " FROM catalog_imports WHERE app_id = ? ORDER BY seq DESC", app.id);
  // The seq order puts the newest import first. The flag is false here because it marks the answer
  // to a repeated apply, not a past import.
  replyList(response, "imports", rows, [](const Statement& row) { return importRecord(row, false); });
}

}  // namespace

// The capture group takes one non-empty path segment, which the handlers read as matches[1].
void installCatalogRoutes(Router& router) {
  router.post(R"(/dashboard/apps/([^/]+)/catalog-import/preview)", preview);
  router.post(R"(/dashboard/apps/([^/]+)/catalog-import/apply)", apply);
  router.get(R"(/dashboard/apps/([^/]+)/catalog-imports)", history);
}

}  // namespace quillbank::sandbox
