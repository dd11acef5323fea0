// Sign-in, sessions, projects and their members.
#include <httplib.h>

#include <ctime>

#include "catalogimport/text_rules.h"
#include "platform/secret.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

// Serves sign-in, sign-out, projects and project membership over HTTP, keeping its state in SQL
// tables. Login trades a password for a random token, stores the token's SHA-256 digest in a
// session row and sends the token itself as a cookie. The other handlers start from requireCaller,
// which supplies the account and the session digest their queries use. Checks come before writes
// and rely on refuse not returning. Login needs an account row to exist already; seedAccount
// creates or updates one.
constexpr int64_t kSessionSeconds = 24 * 60 * 60;
constexpr size_t kMaxPasswordBytes = 16384;
constexpr size_t kMaxEmailBytes = 254;

Json projectRecord(const std::string& id, const std::string& name, const std::string& role) {
  return Json{{"id", id}, {"name", name}, {"role", role}};
}

// The account an e-mail signs in to; its id is 0 when there is none.
struct StoredAccount {
  int64_t id = 0;
  std::string passwordHash, email;
  bool verified = false;
};

StoredAccount findAccount(Database& db, const std::string& email) {
  std::lock_guard lock(db.mutex());
  StoredAccount account;
  auto row = db.query("SELECT id, password_hash, email_verified, email FROM accounts WHERE email = ?", email);
  // The SELECT order differs from the struct order, so columns 3 and 2 are swapped here; change
  // both together. Without a row, id stays 0, which login treats as an unknown account.
  if (row.step()) account = {row.integer(0), row.text(1), row.text(3), row.integer(2) != 0};
  return account;
}

// Opens a session for the account (removing expired ones) and returns its token.
platform::Secret startSession(Database& db, int64_t accountID) {
  platform::Secret token(randomToken(32));
  std::lock_guard lock(db.mutex());
  auto now = static_cast<int64_t>(std::time(nullptr));
  // Clears expired sessions of every account, not just this one. A session opened at time
  // 1,000,000 expires at 1,086,400 and is removed by the first login from 1,086,401 on.
  db.query("DELETE FROM sessions WHERE expires_at < ?", now).run();
  // Only the digest is stored, so the table alone cannot reproduce a cookie. The current project
  // stays NULL until selectProject sets it.
  db.query("INSERT INTO sessions (token_digest, account_id, current_project, expires_at) VALUES (?, ?, NULL, ?)",
           platform::sha256Hex(token.view()), accountID, now + kSessionSeconds)
      .run();
  return token;
}

void login(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Json body = jsonBody(request);
  std::string email = stringMember(body, "email");
  platform::Secret password(stringMember(body, "password"));
  // The parsed body holds its own copy of the password. get_ref reaches that string in place,
  // whereas get would wipe a temporary; the type check is needed because get_ref throws on a
  // non-string.
  if (auto it = body.find("password"); it != body.end() && it->is_string()) {
    platform::wipe(it->get_ref<std::string&>());
  }
  if (email.empty() || password.text().empty()) refuse(400, "email and password are required");
  // Exactly 16384 bytes still pass; anything longer is refused before any hashing is done.
  if (password.text().size() > kMaxPasswordBytes) refuse(400, "the password is too long");

  // The password is checked outside the database lock; an unknown e-mail costs the same time.
  StoredAccount account = findAccount(sandbox.db, email);
  bool matches = false;
  if (account.id == 0) {
    burnPasswordCheck(password.text());
  } else {
    matches = verifyPassword(password.text(), account.passwordHash);
  }
  // An unknown e-mail leaves matches false, so it gets the same answer as a wrong password and the
  // reply does not reveal which accounts exist.
  if (!matches) refuse(401, "the e-mail or password is wrong");

  platform::Secret token = startSession(sandbox.db, account.id);
  response.set_header("Set-Cookie", "JSESSIONID=" + token.text() + "; Path=/; HttpOnly; SameSite=Strict");
  reply(response, 200, Json{{"email", account.email}, {"emailVerified", account.verified}});
}

void logout(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  // Ends just the session that made this request; the account's other sessions keep their rows.
  sandbox.db.query("DELETE FROM sessions WHERE token_digest = ?", caller.sessionDigest).run();
  // The browser replaces the login cookie only if name and path agree, so keep both in step with
  // login.
  response.set_header("Set-Cookie", "JSESSIONID=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  response.status = 204;
}

void account(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  reply(response, 200, Json{{"email", caller.email}, {"emailVerified", caller.emailVerified}});
}

void listProjects(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  // The inner join limits the list to projects the caller belongs to and takes the role from the
  // caller's own membership.
  auto rows = sandbox.db.query(
      "SELECT p.id, p.name, m.role FROM projects p JOIN members m ON m.project_id = p.id "
      "WHERE m.account_id = ? ORDER BY p.seq",
      caller.accountID);
  replyList(response, "projects", rows,
            [](const Statement& row) { return projectRecord(row.text(0), row.text(1), row.text(2)); });
}

void createProject(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  std::string name = stringMember(jsonBody(request), "name");
  if (!catalogimport::validText(name, catalogimport::kMaxTextBytes)) {
    refuse(400, "a project needs a name: plain text up to 512 bytes without surrounding spaces");
  }
  std::string id = newUUID();
  // Both rows must appear together: a project without its owner row would be missing from
  // listProjects, and nobody could add members to it.
  Transaction transaction(sandbox.db);
  sandbox.db.query("INSERT INTO projects (id, name, created_at) VALUES (?, ?, ?)", id, name, nowText()).run();
  sandbox.db.query("INSERT INTO members (project_id, account_id, role) VALUES (?, ?, 'owner')", id, caller.accountID)
      .run();
  transaction.commit();
  reply(response, 201, projectRecord(id, name, "owner"));
}

void selectProject(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  std::string projectID = request.matches[1];
  // A caller without a role gets 404 rather than 403, so the answer does not confirm that the
  // project exists.
  if (memberRole(sandbox, projectID, caller.accountID).empty()) refuse(404, "project not found in this account");
  // The choice belongs to this session, so two sessions of one account can work in different
  // projects.
  sandbox.db.query("UPDATE sessions SET current_project = ? WHERE token_digest = ?", projectID, caller.sessionDigest)
      .run();
  response.status = 204;
}

// An owner adds an existing account to the project as admin or member (or changes its role).
void addMember(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  std::string projectID = request.matches[1];
  std::string role = memberRole(sandbox, projectID, caller.accountID);
  if (role.empty()) refuse(404, "project not found in this account");
  if (role != "owner") refuse(403, "only the project's owner can add members");

  Json body = jsonBody(request);
  std::string email = stringMember(body, "email");
  std::string newRole = stringMember(body, "role");
  // Ownership cannot be granted here; createProject is what writes the owner role.
  if (newRole != "admin" && newRole != "member") refuse(400, "role must be admin or member");
  auto account = sandbox.db.query("SELECT id, email FROM accounts WHERE email = ?", email);
  if (!account.step()) refuse(404, "no account has this e-mail");
  int64_t accountID = account.integer(0);
  // Only an owner gets this far. Without this check the upsert below would overwrite the caller's
  // own row and could leave the project with no owner.
  if (accountID == caller.accountID) refuse(409, "the owner's role cannot be changed");
  sandbox.db
      .query(
          "INSERT INTO members (project_id, account_id, role) VALUES (?, ?, ?) "
          "ON CONFLICT (project_id, account_id) DO UPDATE SET role = excluded.role",
          projectID, accountID, newRole)
      .run();
  reply(response, 200, Json{{"email", account.text(1)}, {"role", newRole}});
}

}  // namespace

// A shape check, not proof that the address exists. "a@b" passes (at is 1, size 3), while "@b",
// "a@" and "a@b@c" fail; no dot is required in the domain.
bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return catalogimport::validText(email, kMaxEmailBytes) && at != std::string::npos && at > 0 &&
         at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
         email.find_first_of(" \t") == std::string::npos;
}

// Safe to repeat for the same e-mail: the conflict branch replaces the password hash but keeps the
// account id, so existing memberships still point to it.
void seedAccount(Database& db, const std::string& email, const std::string& password) {
  std::string hash = hashPassword(password);
  db.query(
        "INSERT INTO accounts (email, password_hash, email_verified, created_at) VALUES (?, ?, 1, ?) "
        "ON CONFLICT (email) DO UPDATE SET password_hash = excluded.password_hash, email_verified = 1",
        email, hash, nowText())
      .run();
}

void installAccountRoutes(Router& router) {
  // Login takes the database mutex itself, in two short stretches, so the slow password check
  // between them does not hold up other requests. The other handlers take no lock of their own and
  // use the router's default.
  router.post("/auth/login", login, Locking::byHandler);
  router.post("/auth/logout", logout);
  router.get("/auth/account", account);
  router.get("/dashboard/projects", listProjects);
  router.post("/dashboard/projects", createProject);
  // The group matches one path segment and reaches the handler as matches[1]; matches[0] is the
  // whole path.
  router.post(R"(/dashboard/projects/([^/]+)/select)", selectProject);
  router.post(R"(/dashboard/projects/([^/]+)/members)", addMember);
}

}  // namespace quillbank::sandbox
