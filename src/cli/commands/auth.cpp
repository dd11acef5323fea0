/*
 * Signs a user in, checks the saved session and ends it, with the profile held by a ProfileSession
 * as the shared state. Login gathers e-mail and password, exchanges them for a session, saves that
 * in a fresh profile and revokes the one it replaces. Status asks the service about the saved
 * session before it prints the profile. In login and logout the order matters: a save must succeed
 * before the old session is revoked, and the service must have let go of a session before the
 * profile file is deleted.
 */
#include "cli/commands/auth.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "service/api_client.h"
#include "service/endpoints.h"

namespace quillbank::cli {

using service::checkAccount;
using service::LoginAnswer;
using service::logout;
using service::newAPI;
using service::Profile;

using platform::fail;
using platform::Json;

namespace {

// The limit applies to the raw input, line end included: 16,383 bytes and a newline are accepted,
// 16,384 bytes and a newline are refused.
constexpr size_t kMaxPipedPassword = 16384;

using platform::environment;

// Reads a piped password straight from the standard-input file: at most 16,384 bytes, trailing
// carriage returns and line feeds removed, the read buffer wiped.
std::string readPasswordFromStdin(int fd) {
  // The one spare byte reveals input that is too long: a 16,385th byte makes length exceed the
  // limit, and reading stops there.
  platform::Secret buffer(std::string(kMaxPipedPassword + 1, '\0'));
  char* data = buffer.mutableText().data();
  size_t length = 0;
  bool failed = false;
  // A pipe may deliver the text in pieces, so reading goes on until end of file, an error or a
  // full buffer. An interrupted read is tried again and does not count as a failure.
  while (length < buffer.size()) {
    ssize_t n = ::read(fd, data + length, buffer.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  if (failed || length > kMaxPipedPassword) fail("could not read password from stdin");
  while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) --length;
  // Copies the text out before the buffer goes away; input of nothing but line ends yields an
  // empty string.
  return std::string(data, length);
}

// Ends a session whose outcome does not matter (a replaced or unsaved sign-in).
void revokeQuietly(const platform::Context& ctx, const std::string& origin, const std::string& session) {
  // Uses a client of its own for the given session, so it also works for a session the profile
  // does not hold. Errors are dropped, so that the caller's own result or error stays the one
  // reported.
  try {
    auto client = newAPI(origin, session);
    logout(ctx, *client);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::unique_ptr<Command> newAuthLoginCommand(RunWith<AuthLoginOptions> run) {
  auto options = std::make_shared<AuthLoginOptions>();
  auto cmd = std::make_unique<Command>("login", "Sign in with your QuillBank account", ArgRule::noArgs(),
                                       [run, options](const std::vector<std::string>&) { run(*options); });
  cmd->longHelp =
      "Signs in to QuillBank and saves the session in the profile. The e-mail comes from --email or\n"
      "QUILLBANK_EMAIL, the password from standard input with --password-stdin, from QUILLBANK_PASSWORD, or\n"
      "from a hidden prompt. A new sign-in revokes the profile's previous session and clears its default\n"
      "project and app. Unless your e-mail is verified, the session is saved but the command fails and asks\n"
      "you to verify it first.";
  cmd->example =
      "quillbank auth login\n"
      "pass show quillbank | quillbank auth login --email you@example.com --password-stdin\n"
      "quillbank --profile production --api-url https://api.example.com auth login";
  cmd->environment = {
      {"QUILLBANK_EMAIL", "QuillBank account e-mail for auth login, when --email is not given."},
      {"QUILLBANK_PASSWORD", "QuillBank account password for auth login, when --password-stdin is not given."},
  };
  cmd->addString(options->email, "email", "QuillBank account email");
  cmd->addBool(options->passwordStdin, "password-stdin", "Read your QuillBank password from stdin");
  return cmd;
}

std::unique_ptr<Command> newAuthStatusCommand(RunWith<AuthStatusOptions> run) {
  auto cmd = std::make_unique<Command>("status", "Check the saved session without exposing it", ArgRule::noArgs(),
                                       [run](const std::vector<std::string>&) { run({}); });
  cmd->longHelp =
      "Asks QuillBank whether the profile's session is still valid, then prints the profile's name, origin,\n"
      "e-mail and default project and app. The session itself is never shown. Without a session, or when\n"
      "QuillBank no longer accepts it, the command fails and tells you to sign in again.";
  cmd->example = "quillbank auth status\nquillbank --profile production auth status --json";
  return cmd;
}

std::unique_ptr<Command> newAuthLogoutCommand(RunWith<AuthLogoutOptions> run) {
  auto cmd = std::make_unique<Command>("logout", "Revoke this CLI session and remove its local credentials",
                                       ArgRule::noArgs(), [run](const std::vector<std::string>&) { run({}); });
  cmd->longHelp =
      "Ends the session at QuillBank and deletes the profile file with its default project and app. A\n"
      "session that QuillBank no longer knows counts as ended; any other failure keeps the profile, so you\n"
      "can try again.";
  cmd->example = "quillbank auth logout\nquillbank --profile production auth logout";
  return cmd;
}

void runAuthLogin(const platform::Context& ctx, const AuthLoginOptions& options, Console& console,
                  service::ProfileSession& session, const std::string& profileName,
                  const std::function<void(const std::string&)>& addSecret) {
  session.load();
  std::string email =
      console.input("QuillBank email", options.email.empty() ? environment("QUILLBANK_EMAIL") : options.email, false);
  // With --password-stdin the environment variable is not consulted, even if the piped text is
  // empty.
  platform::Secret given(options.passwordStdin ? readPasswordFromStdin(console.in) : environment("QUILLBANK_PASSWORD"));
  platform::Secret password(console.input("QuillBank password", given.text(), true));

  auto client = newAPI(session.profile().api, "");
  LoginAnswer answer = service::login(ctx, *client, email, password.text());
  if (answer.session.empty()) fail("sign-in response did not contain a session");
  addSecret(answer.session);

  // The copy is needed because the profile is overwritten next: it supplies the origin to carry
  // over and, after the save, the old session to revoke.
  Profile previous = session.profile();
  // A new sign-in starts clean: the previous defaults belong to the previous session.
  session.profile() = Profile{};
  session.profile().api = previous.api;
  session.profile().session = answer.session;
  session.profile().email = email;
  // If the profile cannot be saved, the new session would stay valid at the service with no record
  // here, so it is revoked before the save's error is passed on.
  try {
    session.save();
  } catch (const std::exception&) {
    revokeQuietly(ctx, session.profile().api, answer.session);
    throw;
  }
  // Revoking waits until the new session is saved, so a failed save does not end the earlier one.
  // A first sign-in has no earlier session to end.
  if (!previous.session.empty()) revokeQuietly(ctx, session.profile().api, previous.session);
  // The check comes after the save, so the command fails but the session stays in the profile.
  if (!answer.emailVerified) fail("signed in, but verify your email before continuing with setup");

  Json result = Json::object();
  result["api"] = session.profile().api;
  result["email"] = session.profile().email;
  result["next"] = "quillbank setup apple";
  result["profile"] = profileName;
  result["status"] = "signed_in";
  console.render(result);
}

void runAuthStatus(const platform::Context& ctx, Console& console, service::ProfileSession& session,
                   const std::string& profileName) {
  // Requires a saved session first, then asks the service. Output starts once both have passed,
  // which is why the status below is a fixed word.
  session.authenticated();
  checkAccount(ctx, session.api());
  Json result = Json::object();
  result["api"] = session.profile().api;
  result["app"] = session.profile().app;
  result["email"] = session.profile().email;
  result["profile"] = profileName;
  result["project"] = session.profile().project;
  result["status"] = "signed_in";
  console.render(result);
}

void runAuthLogout(const platform::Context& ctx, Console& console, service::ProfileSession& session) {
  session.load();
  // Without a saved session there is nothing to end at the service, but the profile file is still
  // removed.
  if (!session.profile().session.empty()) {
    try {
      logout(ctx, session.api());
    } catch (const platform::Error& error) {
      // A session the service no longer knows is as good as ended.
      if (!(error.is(platform::ErrorKind::status) && error.status() == 401)) throw;
    }
  }
  // An error rethrown above skips this step and so keeps the file for another try. A file that is
  // already gone (ENOENT) counts as removed.
  if (::unlink(session.path().c_str()) != 0 && errno != ENOENT) {
    fail("remove %s: %s", session.path(), std::strerror(errno));
  }
  console.render(Json{{"status", "signed_out"}});
}

std::unique_ptr<Command> authCommand(Runner& r) {
  auto auth = std::make_unique<Command>("auth", "Sign in, inspect, or revoke this CLI session");
  auth->longHelp =
      "A sign-in exchanges your QuillBank e-mail and password for a session, which is saved in the profile\n"
      "(--profile, default staging) and sent with every later command. The password is never saved or shown.\n"
      "A profile stays bound to the QuillBank origin it signed in to (--api-url).";
  // The session is handed over by reference, so what login stores in it is the runner's own state,
  // not a copy.
  auth->add(newAuthLoginCommand([&r](const auto& options) {
    runAuthLogin(r.ctx, options, r.console, r.session, r.profileName, r.secretSink());
  }));
  auth->add(newAuthStatusCommand([&r](const auto&) { runAuthStatus(r.ctx, r.console, r.session, r.profileName); }));
  auth->add(newAuthLogoutCommand([&r](const auto&) { runAuthLogout(r.ctx, r.console, r.session); }));
  return auth;
}

}  // namespace quillbank::cli
