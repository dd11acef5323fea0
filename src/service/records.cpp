/*
 * Maps the service's records to and from JSON through one field table per type. A table pairs each
 * JSON key with a member pointer, and both directions use it, so adding a member to its table
 * covers reading and writing at once. The conversions sit in the namespace of their types so that
 * unqualified calls and the JSON library find them by argument-dependent lookup.
 */
#include "service/records.h"

#include "platform/json_fields.h"

namespace quillbank::service {

using platform::field;
using platform::isRecord;
using platform::Json;
using platform::readFields;
using platform::writeFields;

namespace {

// The role read here is what selectProject compares with "owner" and "admin"; a missing role stays
// empty and fails that check.
const auto kProjectFields =
    std::make_tuple(field("id", &Project::id), field("name", &Project::name), field("role", &Project::role));

// The keys follow the spelling of the service's answers, appleBundleId; the createApp request
// sends the same value as apple_bundle_id.
const auto kAppFields =
    std::make_tuple(field("id", &App::id), field("name", &App::name), field("appleBundleId", &App::appleBundleID),
                    field("googlePackageName", &App::googlePackageName));

const auto kConnectionFields =
    std::make_tuple(field("platform", &Connection::platform), field("source", &Connection::source),
                    field("accountHint", &Connection::accountHint), field("updatedAt", &Connection::updatedAt));

const auto kCreatedAppFields =
    std::make_tuple(field("app", &CreatedApp::app), field("secretKey", &CreatedApp::secretKey),
                    field("publishableKey", &CreatedApp::publishableKey));

const auto kMigrationResultFields = std::make_tuple(
    field("id", &MigrationResult::id), field("appId", &MigrationResult::appID),
    field("source", &MigrationResult::source), field("counts", &MigrationResult::counts),
    field("appliedAt", &MigrationResult::appliedAt), field("alreadyApplied", &MigrationResult::alreadyApplied));

}  // namespace

void to_json(Json& j, const Project& v) { writeFields(j, v, kProjectFields); }
void to_json(Json& j, const App& v) { writeFields(j, v, kAppFields); }
void to_json(Json& j, const Connection& v) { writeFields(j, v, kConnectionFields); }
void to_json(Json& j, const CreatedApp& v) { writeFields(j, v, kCreatedAppFields); }
void to_json(Json& j, const MigrationResult& v) { writeFields(j, v, kMigrationResultFields); }

// A record that is null stays empty; one that is not an object is refused.
void from_json(const Json& j, Project& v) {
  // A null leaves `v` as the caller passed it, so callers start from a fresh record.
  if (isRecord(j)) readFields(j, v, kProjectFields);
}
void from_json(const Json& j, App& v) {
  if (isRecord(j)) readFields(j, v, kAppFields);
}
void from_json(const Json& j, Connection& v) {
  if (isRecord(j)) readFields(j, v, kConnectionFields);
}
void from_json(const Json& j, CreatedApp& v) {
  if (isRecord(j)) readFields(j, v, kCreatedAppFields);
}
void from_json(const Json& j, MigrationResult& v) {
  if (isRecord(j)) readFields(j, v, kMigrationResultFields);
}

}  // namespace quillbank::service
