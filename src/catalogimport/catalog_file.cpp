/*
 * Reads a catalog file within its size limit, works out its format from its name, and holds the
 * CSV template for new catalogs.
 */
#include "catalogimport/catalog_file.h"

#include "catalogimport/records.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

using platform::fail;

// Both rows grant `pro` from the one `default` set, at positions 0 and 1. The Apple row ends in a
// comma because its base_plan_id is empty.
const std::string_view kCatalogTemplate =
    "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
    "product_set_name,package_id,package_type,position,base_plan_id\n"
    "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_apple,monthly,0,\n"
    "google,pro_monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_google,monthly,1,"
    "monthly\n";

std::string readCatalogFile(const std::string& path) {
  return platform::readInputFile(path, kMaxCatalogBytes,
                                 {"could not open the catalog file", "catalog must be a regular file up to 512 KiB",
                                  "could not read the catalog within its size limit"});
}

std::string catalogFormat(const std::string& path) {
  // The folder part is cut off first so that its dots don't count: "v1.2/catalog" gives "", while
  // "v1.2\Catalog.CSV" gives "csv".
  size_t separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return platform::toLower(name.substr(dot + 1));
}

}  // namespace quillbank::catalogimport
