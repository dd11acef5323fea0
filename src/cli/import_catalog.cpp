/*
 * Previews a catalog import and then ends in one of four ways: plan shown, import refused, nothing
 * to change, or confirmed and applied. One request object serves both preview and apply, so the
 * digest belongs to exactly the content that is sent.
 */
#include "cli/import_catalog.h"

#include "cli/endpoints.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

void importCatalog(Runner& r, const platform::Context& ctx, const std::string& format, const std::string& content,
                   bool activateCurrent, bool apply, const App& app) {
  // Must come first, because the calls below dereference r.api.
  if (!r.api) r.authenticated();
  CatalogImportRequest request{format, platform::toValidUTF8(content), activateCurrent};
  catalogimport::Plan plan = previewCatalogImport(ctx, *r.api, app.id, request);
  if (!apply) {
    r.render(plan);
    return;
  }
  if (!plan.issues.empty() || plan.counts.conflicts > 0) {
    r.render(plan);
    fail("the import is blocked; resolve its issues before applying");
  }
  // Blocked plans have already left above, so a plan that cannot be applied here is reported as
  // unchanged, without asking for confirmation.
  if (!plan.canApply) {
    Json unchanged = Json::object();  // a map: keys in ascending order
    unchanged["app"] = app.id;
    unchanged["counts"] = plan.counts;
    unchanged["status"] = "unchanged";
    r.render(unchanged);
    return;
  }
  r.note("%s: %d additions, %d existing entries kept.", app.name, plan.counts.create, plan.counts.keep);
  for (const catalogimport::Change& change : plan.changes) {
    if (change.action == "create") r.note("  + %s: %s", change.resource, change.identifier);
  }
  r.confirm("Import this catalog into " + app.name + "?");
  MigrationResult result = applyCatalogImport(ctx, *r.api, app.id, request, plan.digest);
  r.render(result);
}

}  // namespace quillbank::cli
