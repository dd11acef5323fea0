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

void importCatalog(Runner& r, const platform::Context& ctx, const std::string& format, const std::string& content,
                   bool activateCurrent, bool apply, const App& app) {
  if (!r.session.loaded()) r.session.authenticated();
  CatalogImportRequest request{format, platform::toValidUTF8(content), activateCurrent};
  catalogimport::Plan plan = previewCatalogImport(ctx, r.session.api(), app.id, request);
  if (!apply) {
    r.console.render(plan);
    return;
  }
  if (!plan.issues.empty() || plan.counts.conflicts > 0) {
    r.console.render(plan);
    fail("the import is blocked; resolve its issues before applying");
  }
  if (!plan.canApply) {
    Json unchanged = Json::object();  // a map: keys in ascending order
    unchanged["app"] = app.id;
    unchanged["counts"] = plan.counts;
    unchanged["status"] = "unchanged";
    r.console.render(unchanged);
    return;
  }
  r.console.note("%s: %d additions, %d existing entries kept.", app.name, plan.counts.create, plan.counts.keep);
  for (const catalogimport::Change& change : plan.changes) {
    if (change.action == "create") r.console.note("  + %s: %s", change.resource, change.identifier);
  }
  r.console.confirm("Import this catalog into " + app.name + "?");
  MigrationResult result = applyCatalogImport(ctx, r.session.api(), app.id, request, plan.digest);
  r.console.render(result);
}

}  // namespace quillbank::cli
