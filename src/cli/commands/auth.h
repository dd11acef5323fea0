#pragma once
// `auth login`, `auth status` and `auth logout`: each an options record, a builder that parses the
// command line into it and hands it to `run`, and the run function over what it uses.
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/session.h"

namespace quillbank::cli {

struct AuthLoginOptions {
  std::string email;           // --email
  bool passwordStdin = false;  // --password-stdin
};

struct AuthStatusOptions {};

struct AuthLogoutOptions {};

std::unique_ptr<Command> newAuthLoginCommand(RunWith<AuthLoginOptions> run);
std::unique_ptr<Command> newAuthStatusCommand(RunWith<AuthStatusOptions> run);
std::unique_ptr<Command> newAuthLogoutCommand(RunWith<AuthLogoutOptions> run);

// Signs in to the session's origin and saves the new session in place of the profile's previous
// one; `addSecret` is told of the session the service hands out, `profileName` is shown in the result.
void runAuthLogin(const platform::Context& ctx, const AuthLoginOptions& options, Console& console,
                  service::ProfileSession& session, const std::string& profileName,
                  const std::function<void(const std::string&)>& addSecret);
void runAuthStatus(const platform::Context& ctx, Console& console, service::ProfileSession& session,
                   const std::string& profileName);
// Ends the session at the service and removes the profile file.
void runAuthLogout(const platform::Context& ctx, Console& console, service::ProfileSession& session);

}  // namespace quillbank::cli
