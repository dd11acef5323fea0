#pragma once
// The sandbox's SQLite database: a thin wrapper whose statements always bind their parameters, and
// the schema of accounts, sessions, projects, apps, store connections, catalogs, imports and
// receipts.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillbank::sandbox {

// Bytes bound as a BLOB rather than as text.
struct Blob {
  std::string_view bytes;
};

// This class is one prepared statement; parameters are bound by position (from 1), never spliced
// into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, Blob blob);

  // Advances to the next row: true when a row is available, false when done. Throws on errors.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::string text(int column) const;
  std::string blob(int column) const;
  int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// This class is the open database. Requests are served by several threads; every handler holds
// `mutex()` while it works with the database, so one connection is enough.
class Database {
 public:
  // Opens (creating it private, 0600, when missing) and brings the schema up to date.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Prepares `sql` and binds `args` to its parameters in order.
  template <typename... Args>
  Statement query(std::string_view sql, const Args&... args) {
    Statement statement(db_, sql);
    int index = 1;
    (statement.bind(index++, args), ...);
    return statement;
  }
  // Runs fixed SQL text without parameters (schema, transaction control).
  void exec(const char* sql);
  int64_t lastInsertRowID() const;
  int changes() const;
  std::mutex& mutex() { return mutex_; }

 private:
  void migrate();
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// This class is a write transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

// The current time in UTC as RFC 3339 text with seconds, e.g. "2025-01-02T03:04:05Z".
std::string nowText();

}  // namespace quillbank::sandbox
