#include "sandbox/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/utc_time.h"

namespace quillbank::sandbox {

using platform::fail;

namespace {

// Compared with the file's user_version in migrate(), which writes the number as a literal, so the
// two must change together.
constexpr int kSchemaVersion = 1;

// Secrets are never stored: passwords as PBKDF2 hashes, sessions and app secrets as SHA-256 digests,
// store credentials sealed with the key file.
constexpr const char* kSchema = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  email_verified INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  current_project TEXT,
  expires_at INTEGER NOT NULL
);
CREATE TABLE projects (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE members (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
  PRIMARY KEY (project_id, account_id)
);
CREATE TABLE apps (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  apple_bundle_id TEXT NOT NULL,
  google_package_name TEXT NOT NULL,
  secret_digest TEXT NOT NULL UNIQUE,
  publishable_key TEXT NOT NULL,
  current_product_set TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE store_connections (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  platform TEXT NOT NULL CHECK (platform IN ('apple', 'google')),
  source TEXT NOT NULL,
  account_hint TEXT NOT NULL,
  sealed_credential BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (app_id, platform)
);
CREATE TABLE catalog_products (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  product_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  product_type TEXT NOT NULL,
  base_plan_ids TEXT NOT NULL,
  PRIMARY KEY (app_id, platform, product_id)
);
CREATE TABLE catalog_access_levels (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  lookup_key TEXT NOT NULL,
  display_name TEXT NOT NULL,
  PRIMARY KEY (app_id, lookup_key)
);
CREATE TABLE catalog_mappings (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  product_id TEXT NOT NULL,
  access_level_key TEXT NOT NULL,
  grant_mode TEXT NOT NULL,
  PRIMARY KEY (app_id, platform, product_id, access_level_key)
);
CREATE TABLE catalog_product_sets (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  set_key TEXT NOT NULL,
  identifier TEXT NOT NULL,
  display_name TEXT NOT NULL,
  PRIMARY KEY (app_id, set_key)
);
CREATE TABLE catalog_packages (
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  set_key TEXT NOT NULL,
  identifier TEXT NOT NULL,
  platform TEXT NOT NULL,
  product_id TEXT NOT NULL,
  package_type TEXT NOT NULL,
  position INTEGER NOT NULL,
  base_plan_id TEXT NOT NULL,
  PRIMARY KEY (app_id, set_key, identifier)
);
CREATE TABLE catalog_imports (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  plan_digest TEXT NOT NULL,
  request_digest TEXT NOT NULL,
  created INTEGER NOT NULL,
  kept INTEGER NOT NULL,
  conflicts INTEGER NOT NULL,
  applied_at TEXT NOT NULL,
  UNIQUE (app_id, plan_digest)
);
CREATE TABLE receipts (
  event_id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  app_user_id TEXT NOT NULL,
  payload_digest TEXT NOT NULL,
  received_at TEXT NOT NULL
);
CREATE TABLE receipt_keys (
  app_id TEXT NOT NULL,
  identity_key TEXT NOT NULL,
  event_id INTEGER NOT NULL REFERENCES receipts(event_id) ON DELETE CASCADE,
  PRIMARY KEY (app_id, identity_key)
);
)sql";

[[noreturn]] void sqliteFailure(sqlite3* db, const char* what) {
  // SQLite keeps one error text per connection and the next call can replace it, so it is read
  // straight after the failure.
  fail("database %s failed: %s", what, db ? sqlite3_errmsg(db) : "out of memory");
}

// The database holds password hashes and sealed credentials: it is created private before SQLite
// opens it (SQLite gives its journal files the same permissions).
void createPrivateFile(const std::string& path) {
  if (platform::createPrivateFile(path).get() >= 0) return;
  // An existing file is the normal case on later starts and is used as it stands, with its
  // permissions unchanged.
  if (errno != EEXIST) fail("could not create the database %s: %s", path, std::strerror(errno));
}

}  // namespace

// The length is passed along, so the SQL need not end in a NUL. Only the first statement in the
// text is prepared. On failure SQLite leaves the handle null, so nothing leaks although the
// destructor does not run.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    sqliteFailure(db, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
  // Without this both objects would finalize the same handle; finalizing null does nothing.
  other.statement_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
  // Parameters count from 1, while result columns count from 0. SQLITE_TRANSIENT makes SQLite copy
  // the bytes, so temporaries may be bound. A view whose pointer is null binds SQL NULL, whereas
  // an empty std::string binds ''.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    sqliteFailure(db_, "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) sqliteFailure(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, Blob blob) {
  if (sqlite3_bind_blob64(statement_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    sqliteFailure(db_, "bind");
  }
  return *this;
}

// Columns may be read only after this returned true. Once it has returned false, another call
// would start the statement again, which for an INSERT means a second insert. A broken constraint
// also surfaces here as an exception.
bool Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqliteFailure(db_, "query");
}

void Statement::run() {
  // A write takes effect when it is stepped, not when it is prepared; any rows it returns are
  // discarded.
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  // The text is fetched before its size because the fetch may convert the value and change its
  // length. Using the size keeps embedded NULs. SQL NULL becomes "", so use isNull where the
  // difference matters.
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

std::string Statement::blob(int column) const {
  auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// SQL NULL reads as 0.
int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

// Ask this before reading the column as another type, since a conversion leaves the reported type
// undefined.
bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Database::Database(const std::string& path) {
  createPrivateFile(path);
  // Without the CREATE flag SQLite opens only the file prepared above, and NOFOLLOW refuses a
  // symbolic link. FULLMUTEX protects single calls, not sequences such as an insert followed by
  // lastInsertRowID().
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that must be closed. It owns the message, which
    // is therefore copied first.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    fail("could not open the database %s: %s", path, message);
  }
  // Another process holding the file's lock is waited for up to 5 seconds before a call fails as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  // The destructor does not run when a constructor throws, so the connection is closed by hand.
  try {
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA journal_mode = WAL");
    // With the write-ahead log, NORMAL keeps every commit across a crash of the sandbox and syncs at
    // checkpoints rather than at each commit; only an operating-system crash can take back the last
    // commits. A local stand-in does not need that, and a sync per receipt, taken under the one
    // database lock, would cap every import at the disk's sync rate.
    exec("PRAGMA synchronous = NORMAL");
    migrate();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied and freed before fail() throws.
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    fail("database statement failed: %s", text);
  }
}

// The value belongs to the connection, so read it under the same lock as the insert, or another
// request's row may be returned.
int64_t Database::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

// Counts the rows changed directly by the latest INSERT, UPDATE or DELETE; rows removed by a
// cascade are not included.
int Database::changes() const { return sqlite3_changes(db_); }

void Database::migrate() {
  // The write lock is taken before the version is read. If two processes start on a new file, the
  // second waits, then finds version 1 and returns.
  Transaction transaction(*this);
  auto version = query("PRAGMA user_version");
  int64_t current = version.step() ? version.integer(0) : 0;
  if (current == kSchemaVersion) return;
  if (current != 0) fail("the database was made by another version of quillbank-sandbox (schema %d)", current);
  exec(kSchema);
  // The version is part of the transaction, so tables and version appear together; after a failure
  // the file still reads 0 and the next start tries again.
  exec("PRAGMA user_version = 1");
  transaction.commit();
}

// IMMEDIATE takes the write lock at once, so what is read inside cannot be changed by another
// writer before the commit. SQLite does not nest BEGIN, so a second Transaction on the same
// connection throws.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (done_) return;
  // This often runs while another exception, such as a refusal, is unwinding; letting a second one
  // escape would terminate the process.
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // Nothing more to do: the transaction ends with the connection at worst.
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeded: if it throws, the destructor still rolls back.
  done_ = true;
}

// The fixed-width UTC form makes text order match time order, to the second; two calls within one
// second give equal values.
std::string nowText() { return platform::utcNow("%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace quillbank::sandbox
