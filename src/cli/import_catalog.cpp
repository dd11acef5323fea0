#include "cli/import_catalog.h"

#include "cli/endpoints.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;
using platform::Json;

const std::string_view kCatalogTemplate =
    "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
    "product_set_name,package_id,package_type,position,base_plan_id\n"
    "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_apple,monthly,0,\n"
    "google,pro_monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_google,monthly,1,"
    "monthly\n";

namespace {

// The catalog text as it goes into the JSON body: every byte that does not begin a well-formed
// UTF-8 character becomes one U+FFFD, so a truncated sequence of two bytes gives two of them.
std::string wellFormedText(const std::string& content) {
  if (platform::validUTF8(content)) return content;
  std::string out;
  out.reserve(content.size() + 16);
  size_t pos = 0;
  while (pos < content.size()) {
    size_t start = pos;
    char32_t rune;
    if (platform::decodeRune(content, pos, rune)) {
      out.append(content, start, pos - start);
    } else {
      platform::appendRune(out, platform::kReplacementChar);
    }
  }
  return out;
}

}  // namespace

std::string readCatalogFile(const std::string& path) {
  auto file = platform::readRegularFile(path, kMaxCatalogBytes, true);
  switch (file.fault) {
    case platform::ReadFault::none:
      return std::move(file.data);
    case platform::ReadFault::missing:
    case platform::ReadFault::link:
    case platform::ReadFault::open:
      fail("could not open the catalog file");
    case platform::ReadFault::stat:
    case platform::ReadFault::notRegular:
    case platform::ReadFault::tooLarge:
      fail("catalog must be a regular file up to 512 KiB");
    case platform::ReadFault::read:
    case platform::ReadFault::grew:
      fail("could not read the catalog within its size limit");
  }
  fail("could not read the catalog within its size limit");
}

std::string catalogFormat(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return platform::toLower(name.substr(dot + 1));
}

void importCatalog(Runner& r, const platform::Context& ctx, const std::string& format, const std::string& content,
                   bool activateCurrent, bool apply, const App& app) {
  if (!r.api) r.authenticated();
  CatalogImportRequest request{format, wellFormedText(content), activateCurrent};
  catalogimport::Plan plan = previewCatalogImport(ctx, *r.api, app.id, request);
  if (!apply) {
    r.render(plan);
    return;
  }
  if (!plan.issues.empty() || plan.counts.conflicts > 0) {
    r.render(plan);
    fail("the import is blocked; resolve its issues before applying");
  }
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
