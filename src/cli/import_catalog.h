#pragma once
// The shared catalog import step of every catalog source (a file, the connected stores, RevenueCat):
// preview, and with apply, confirm and apply exactly the previewed plan, guarded by its digest.
#include <string>

#include "cli/console.h"
#include "platform/context.h"
#include "service/api_client.h"
#include "service/records.h"

namespace quillbank::cli {

// What one source hands to the import: the catalog text in its format ("csv" or "json"), and the
// person's choices.
struct CatalogImport {
  std::string format;
  std::string content;
  bool activateCurrent = false;
  bool apply = false;
};

// Posts the catalog text (each byte of invalid UTF-8 sent as U+FFFD, nothing else inspected) through
// the signed-in `api` for a preview of importing it into `app`. Without `apply` the plan is rendered
// (issues and conflicts included) and the call succeeds. With `apply`: a plan with issues or
// conflicts is rendered and refused; an applicable plan has its additions noted on standard error,
// is confirmed ("Import this catalog into <app>?", or --yes) and applied with its digest, and the
// apply's MigrationResult is rendered; a plan without changes renders {"status": "unchanged", "app",
// "counts"}. Throws platform::Error on any failure.
void importCatalog(const platform::Context& ctx, const CatalogImport& import, const service::App& app, Console& console,
                   service::ApiClient& api);

}  // namespace quillbank::cli
