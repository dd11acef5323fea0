/*
 * Sends one catalog text for a preview and lets the returned plan decide what follows: show it,
 * refuse it, report no change, or confirm and apply. The same request serves both calls, so the
 * text applied is the text previewed. Each path that returns has rendered one result.
 */
#include "cli/import_catalog.h"

#include "platform/error.h"
#include "platform/text.h"
#include "service/endpoints.h"

namespace quillbank::cli {

using service::App;
using service::applyCatalogImport;
using service::CatalogImportRequest;
using service::MigrationResult;
using service::previewCatalogImport;

using platform::fail;
using platform::Json;

void importCatalog(const platform::Context& ctx, const CatalogImport& import, const App& app, Console& console,
                   service::ApiClient& api) {
  CatalogImportRequest request{import.format, platform::toValidUTF8(import.content), import.activateCurrent};
  catalogimport::Plan plan = previewCatalogImport(ctx, api, app.id, request);
  if (!import.apply) {
    console.render(plan);
    return;
  }
  // This test comes before canApply, so a plan with issues or conflicts is reported as blocked,
  // not as unchanged.
  if (!plan.issues.empty() || plan.counts.conflicts > 0) {
    console.render(plan);
    fail("the import is blocked; resolve its issues before applying");
  }
  if (!plan.canApply) {
    Json unchanged = Json::object();  // a map: keys in ascending order
    unchanged["app"] = app.id;
    unchanged["counts"] = plan.counts;
    unchanged["status"] = "unchanged";
    console.render(unchanged);
    return;
  }
  console.note("%s: %d additions, %d existing entries kept.", app.name, plan.counts.create, plan.counts.keep);
  for (const catalogimport::Change& change : plan.changes) {
    if (change.action == "create") console.note("  + %s: %s", change.resource, change.identifier);
  }
  // A refusal throws here, so the apply call is reached only after a yes or with --yes.
  console.confirm("Import this catalog into " + app.name + "?");
  MigrationResult result = applyCatalogImport(ctx, api, app.id, request, plan.digest);
  console.render(result);
}

}  // namespace quillbank::cli
