#include "catalogimport/records.h"

#include "platform/json_fields.h"

namespace quillbank::catalogimport {

using platform::field;
using platform::Json;
using platform::optionalField;

namespace {

const auto kProductFields =
    std::make_tuple(field("platform", &Product::Platform), field("product_id", &Product::ProductID),
                    field("display_name", &Product::DisplayName), field("product_type", &Product::ProductType),
                    optionalField("base_plan_ids", &Product::BasePlanIDs));

const auto kAccessLevelFields =
    std::make_tuple(field("lookup_key", &AccessLevel::LookupKey), field("display_name", &AccessLevel::DisplayName));

const auto kMappingFields =
    std::make_tuple(field("platform", &Mapping::Platform), field("product_id", &Mapping::ProductID),
                    field("access_level_key", &Mapping::AccessLevelKey), field("grant_mode", &Mapping::GrantMode));

const auto kPackageFields =
    std::make_tuple(field("identifier", &Package::Identifier), field("platform", &Package::Platform),
                    field("product_id", &Package::ProductID), field("package_type", &Package::PackageType),
                    field("position", &Package::Position), optionalField("base_plan_id", &Package::BasePlanID));

const auto kProductSetFields =
    std::make_tuple(field("identifier", &ProductSet::Identifier), field("display_name", &ProductSet::DisplayName),
                    field("packages", &ProductSet::Packages));

const auto kCatalogFields = std::make_tuple(
    field("version", &Catalog::Version), field("source", &Catalog::Source),
    optionalField("apple_bundle_id", &Catalog::AppleBundleID),
    optionalField("google_package_name", &Catalog::GooglePackageName), field("products", &Catalog::Products),
    field("access_levels", &Catalog::AccessLevels), field("mappings", &Catalog::Mappings),
    field("product_sets", &Catalog::ProductSets), optionalField("current_product_set", &Catalog::CurrentProductSet),
    optionalField("notes", &Catalog::Notes));

const auto kCountsFields = std::make_tuple(field("create", &Counts::Create), field("keep", &Counts::Keep),
                                           field("conflicts", &Counts::Conflicts));

const auto kChangeFields =
    std::make_tuple(field("resource", &Change::Resource), field("identifier", &Change::Identifier),
                    field("action", &Change::Action), field("detail", &Change::Detail));

const auto kIssueFields =
    std::make_tuple(field("code", &Issue::Code), field("message", &Issue::Message), optionalField("row", &Issue::Row));

const auto kPlanFields =
    std::make_tuple(field("digest", &Plan::Digest), field("source", &Plan::Source), field("canApply", &Plan::CanApply),
                    field("counts", &Plan::Counts), field("changes", &Plan::Changes), field("issues", &Plan::Issues),
                    field("notes", &Plan::Notes), field("catalog", &Plan::Catalog),
                    optionalField("currentProductSet", &Plan::CurrentProductSet));

const auto kStorePageFields =
    std::make_tuple(field("products", &StorePage::Products), optionalField("nextCursor", &StorePage::NextCursor),
                    field("notes", &StorePage::Notes));

// Catalog records are never null: a record that is not an object is reported under the name of
// the list or member that holds it.
template <typename Record, typename Fields>
void readRecord(const Json& j, const char* what, Record& v, const Fields& fields) {
  if (!j.is_object()) platform::wrongType(what);
  platform::readFields(j, v, fields);
}

}  // namespace

void to_json(Json& j, const Product& v) { platform::writeFields(j, v, kProductFields); }
void to_json(Json& j, const AccessLevel& v) { platform::writeFields(j, v, kAccessLevelFields); }
void to_json(Json& j, const Mapping& v) { platform::writeFields(j, v, kMappingFields); }
void to_json(Json& j, const Package& v) { platform::writeFields(j, v, kPackageFields); }
void to_json(Json& j, const ProductSet& v) { platform::writeFields(j, v, kProductSetFields); }
void to_json(Json& j, const Catalog& v) { platform::writeFields(j, v, kCatalogFields); }
void to_json(Json& j, const Counts& v) { platform::writeFields(j, v, kCountsFields); }
void to_json(Json& j, const Change& v) { platform::writeFields(j, v, kChangeFields); }
void to_json(Json& j, const Issue& v) { platform::writeFields(j, v, kIssueFields); }
void to_json(Json& j, const Plan& v) { platform::writeFields(j, v, kPlanFields); }
void to_json(Json& j, const StorePage& v) { platform::writeFields(j, v, kStorePageFields); }

void from_json(const Json& j, Product& v) { readRecord(j, "products", v, kProductFields); }
void from_json(const Json& j, AccessLevel& v) { readRecord(j, "access_levels", v, kAccessLevelFields); }
void from_json(const Json& j, Mapping& v) { readRecord(j, "mappings", v, kMappingFields); }
void from_json(const Json& j, Package& v) { readRecord(j, "packages", v, kPackageFields); }
void from_json(const Json& j, ProductSet& v) { readRecord(j, "product_sets", v, kProductSetFields); }
void from_json(const Json& j, Catalog& v) { readRecord(j, "catalog", v, kCatalogFields); }
void from_json(const Json& j, Counts& v) { readRecord(j, "counts", v, kCountsFields); }
void from_json(const Json& j, Change& v) { readRecord(j, "changes", v, kChangeFields); }
void from_json(const Json& j, Issue& v) { readRecord(j, "issues", v, kIssueFields); }
void from_json(const Json& j, Plan& v) { readRecord(j, "plan", v, kPlanFields); }
void from_json(const Json& j, StorePage& v) { readRecord(j, "store page", v, kStorePageFields); }

Catalog parseCatalog(std::string_view text) {
  Catalog catalog;
  from_json(platform::parseJSON(text), catalog);
  return catalog;
}

}  // namespace quillbank::catalogimport
