#include "cli/import_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/endpoints.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;
using platform::FileDescriptor;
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
  // Non-blocking, so that a FIFO named as the catalog is refused below instead of waiting for a
  // writer that may never come.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) fail("could not open the catalog file");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kMaxCatalogBytes)) {
    fail("catalog must be a regular file up to 512 KiB");
  }
  // Read one byte past the limit to notice a file that grew since it was examined.
  std::string content(kMaxCatalogBytes + 1, '\0');
  size_t total = 0;
  while (total < content.size()) {
    ssize_t n = ::read(file.get(), content.data() + total, content.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("could not read the catalog within its size limit");
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (total > kMaxCatalogBytes) fail("could not read the catalog within its size limit");
  content.resize(total);
  return content;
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
  catalogimport::Plan plan = previewCatalogImport(ctx, *r.api, app.ID, request);
  if (!apply) {
    r.render(plan);
    return;
  }
  if (!plan.Issues.empty() || plan.Counts.Conflicts > 0) {
    r.render(plan);
    fail("the import is blocked; resolve its issues before applying");
  }
  if (!plan.CanApply) {
    Json unchanged = Json::object();  // a map: keys in ascending order
    unchanged["app"] = app.ID;
    unchanged["counts"] = plan.Counts;
    unchanged["status"] = "unchanged";
    r.render(unchanged);
    return;
  }
  r.note("%s: %d additions, %d existing entries kept.", app.Name, plan.Counts.Create, plan.Counts.Keep);
  for (const catalogimport::Change& change : plan.Changes) {
    if (change.Action == "create") r.note("  + %s: %s", change.Resource, change.Identifier);
  }
  r.confirm("Import this catalog into " + app.Name + "?");
  MigrationResult result = applyCatalogImport(ctx, *r.api, app.ID, request, plan.Digest);
  r.render(result);
}

}  // namespace quillbank::cli
