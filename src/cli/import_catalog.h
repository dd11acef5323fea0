#pragma once
// The shared catalog import step of every catalog source (a file, the connected stores, RevenueCat):
// preview, and with apply, confirm and apply exactly the previewed plan, guarded by its digest.
// Also the catalog-file reader and the portable CSV template.
#include <cstddef>
#include <string>
#include <string_view>

#include "catalogimport/records.h"
#include "cli/runner.h"
#include "cli/service_records.h"
#include "platform/context.h"

namespace quillbank::cli {

using catalogimport::kMaxCatalogBytes;

// The portable CSV catalog template printed by `migrate template`, byte for byte.
extern const std::string_view kCatalogTemplate;

// Posts the catalog text (each byte of invalid UTF-8 sent as U+FFFD, nothing else inspected) for a
// preview of importing it into `app`. Without `apply` the plan is rendered (issues and conflicts
// included) and the call succeeds. With `apply`: a plan with issues or conflicts is rendered and
// refused; an applicable plan has its additions noted on standard error, is confirmed ("Import
// this catalog into <app>?", or --yes) and applied with its digest, and the apply's MigrationResult
// is rendered; a plan without changes renders {"status": "unchanged", "app", "counts"}. Throws
// platform::Error on any failure.
void importCatalog(Runner& r, const platform::Context& ctx, const std::string& format, const std::string& content,
                   bool activateCurrent, bool apply, const App& app);

// Reads a regular file of at most 512 KiB and returns its bytes; a file that grows while it is read
// is refused.
std::string readCatalogFile(const std::string& path);

// The catalog format named by a file name: the extension of its last path element ("/" and "\"
// both separate elements) in lower case without the dot; "" when the name has no dot.
std::string catalogFormat(const std::string& path);

}  // namespace quillbank::cli
