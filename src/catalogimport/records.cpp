/*
 * Maps the catalog, plan and store-page records to JSON and back through one constant table per
 * record type, pairing a key with a member pointer. Both directions share that table: to_json
 * hands it to platform::writeFields, and from_json passes it through readRecord to
 * platform::readFields, so a key cannot be spelled one way on output and another on input.
 * parseCatalog enters the same path from raw text.
 */
#include "catalogimport/records.h"

#include "platform/json_fields.h"

namespace quillbank::catalogimport {

using platform::field;
using platform::Json;
using platform::optionalField;

namespace {

// Entries follow the order of the struct's members, which is the written order the header
// promises. optionalField marks a key that is left out when empty: a product without base plans is
// written with four keys, one with base plans with five.
const auto kProductFields =
    std::make_tuple(field("platform", &Product::platform), field("product_id", &Product::productID),
                    field("display_name", &Product::displayName), field("product_type", &Product::productType),
                    optionalField("base_plan_ids", &Product::basePlanIDs));

const auto kAccessLevelFields =
    std::make_tuple(field("lookup_key", &AccessLevel::lookupKey), field("display_name", &AccessLevel::displayName));

const auto kMappingFields =
    std::make_tuple(field("platform", &Mapping::platform), field("product_id", &Mapping::productID),
                    field("access_level_key", &Mapping::accessLevelKey), field("grant_mode", &Mapping::grantMode));

// position is a plain field because 0 is a real position and has to appear in the output;
// base_plan_id is optional because an empty one means there is none.
const auto kPackageFields =
    std::make_tuple(field("identifier", &Package::identifier), field("platform", &Package::platform),
                    field("product_id", &Package::productID), field("package_type", &Package::packageType),
                    field("position", &Package::position), optionalField("base_plan_id", &Package::basePlanID));

const auto kProductSetFields =
    std::make_tuple(field("identifier", &ProductSet::identifier), field("display_name", &ProductSet::displayName),
                    field("packages", &ProductSet::packages));

// notes is optional here but a plain field in the plan and the store page, so an empty list
// disappears from a catalog and is written as [] in the other two.
const auto kCatalogFields = std::make_tuple(
    field("version", &Catalog::version), field("source", &Catalog::source),
    optionalField("apple_bundle_id", &Catalog::appleBundleID),
    optionalField("google_package_name", &Catalog::googlePackageName), field("products", &Catalog::products),
    field("access_levels", &Catalog::accessLevels), field("mappings", &Catalog::mappings),
    field("product_sets", &Catalog::productSets), optionalField("current_product_set", &Catalog::currentProductSet),
    optionalField("notes", &Catalog::notes));

// Plain fields throughout, so a total of 0 is still written.
const auto kCountsFields = std::make_tuple(field("create", &Counts::create), field("keep", &Counts::keep),
                                           field("conflicts", &Counts::conflicts));

const auto kChangeFields =
    std::make_tuple(field("resource", &Change::resource), field("identifier", &Change::identifier),
                    field("action", &Change::action), field("detail", &Change::detail));

// A row of 0 stands for no row. It is left out on writing, and a missing key reads back as 0, so
// the round trip keeps the value.
const auto kIssueFields =
    std::make_tuple(field("code", &Issue::code), field("message", &Issue::message), optionalField("row", &Issue::row));

// The plan's own keys are partly camel case, while the catalog nested in it keeps its snake-case
// keys from kCatalogFields.
const auto kPlanFields =
    std::make_tuple(field("digest", &Plan::digest), field("source", &Plan::source), field("canApply", &Plan::canApply),
                    field("counts", &Plan::counts), field("changes", &Plan::changes), field("issues", &Plan::issues),
                    field("notes", &Plan::notes), field("catalog", &Plan::catalog),
                    optionalField("currentProductSet", &Plan::currentProductSet));

// An absent nextCursor reads as the empty string, which is how the last page is recognized.
const auto kStorePageFields =
    std::make_tuple(field("products", &StorePage::products), optionalField("nextCursor", &StorePage::nextCursor),
                    field("notes", &StorePage::notes));

// Catalog records are never null: a record that is not an object is reported under the name of
// the list or member that holds it.
template <typename Record, typename Fields>
void readRecord(const Json& j, const char* what, Record& v, const Fields& fields) {
  // JSON null fails this test too, so it is refused and not read as a record with empty members.
  // The test comes before readFields, so a refused value leaves v untouched.
  if (!j.is_object()) platform::wrongType(what);
  platform::readFields(j, v, fields);
}

}  // namespace

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in the namespace
// of the record types and outside the anonymous one above.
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

// The quoted name serves the error for a value that is not an object. Records held in a list pass
// the key of that list, so a bad element of "products" is reported under "products".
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

// Checks form, not content: a catalog with version 7 parses without complaint. The text {} gives
// version 0 and empty lists, while null is refused under the name "catalog".
Catalog parseCatalog(std::string_view text) {
  Catalog catalog;
  from_json(platform::parseJSON(text), catalog);
  return catalog;
}

}  // namespace quillbank::catalogimport
