/*
 * Converts the CLI's service records to and from JSON. Each record has one table that pairs JSON
 * keys with members, and its to_json and from_json both walk that table, so the two directions
 * cannot drift apart. The tables are private to this code, and the conversions below them hold no
 * field names of their own.
 */
#include "cli/service_records.h"

#include "platform/json_fields.h"

namespace quillbank::cli {

using platform::field;
using platform::isRecord;
using platform::Json;
using platform::readFields;
using platform::writeFields;

namespace {

// The string is the spelling in the JSON and the pointer says which member it fills. Renaming a
// member leaves the JSON as it is, while changing a string changes both what is read and what is
// written.
const auto kProjectFields =
    std::make_tuple(field("id", &Project::ID), field("name", &Project::Name), field("role", &Project::Role));

const auto kAppFields =
    std::make_tuple(field("id", &App::ID), field("name", &App::Name), field("appleBundleId", &App::AppleBundleID),
                    field("googlePackageName", &App::GooglePackageName));

const auto kConnectionFields =
    std::make_tuple(field("platform", &Connection::Platform), field("source", &Connection::Source),
                    field("accountHint", &Connection::AccountHint), field("updatedAt", &Connection::UpdatedAt));

// The secretKey entry serves to_json too, so JSON written from a CreatedApp has to be handled as a
// secret.
const auto kCreatedAppFields =
    std::make_tuple(field("app", &CreatedApp::App), field("secretKey", &CreatedApp::SecretKey),
                    field("publishableKey", &CreatedApp::PublishableKey));

const auto kMigrationResultFields = std::make_tuple(
    field("id", &MigrationResult::ID), field("appId", &MigrationResult::AppID),
    field("source", &MigrationResult::Source), field("counts", &MigrationResult::Counts),
    field("appliedAt", &MigrationResult::AppliedAt), field("alreadyApplied", &MigrationResult::AlreadyApplied));

}  // namespace

void to_json(Json& j, const Project& v) { writeFields(j, v, kProjectFields); }
void to_json(Json& j, const App& v) { writeFields(j, v, kAppFields); }
void to_json(Json& j, const Connection& v) { writeFields(j, v, kConnectionFields); }
void to_json(Json& j, const CreatedApp& v) { writeFields(j, v, kCreatedAppFields); }
void to_json(Json& j, const MigrationResult& v) { writeFields(j, v, kMigrationResultFields); }

// A record that is null stays empty; one that is not an object is refused.
void from_json(const Json& j, Project& v) {
  // When isRecord returns false, v keeps the values it came with, since nothing here resets it.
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

}  // namespace quillbank::cli
