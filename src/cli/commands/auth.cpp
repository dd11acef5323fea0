#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> authCommand(Runner& r) {
  auto auth = std::make_unique<Command>("auth", "Sign in, inspect, or revoke this CLI session");

  struct LoginFlags {
    std::string email;
    bool passwordStdin = false;
  };
  auto flags = std::make_shared<LoginFlags>();
  auto& login = auth->add(std::make_unique<Command>(
      "login", "Sign in with your QuillBank account", ArgRule::noArgs(),
      [&r, flags](const std::vector<std::string>&) { notAvailableYet("auth login"); }));
  login.addString(flags->email, "email", "QuillBank account email");
  login.addBool(flags->passwordStdin, "password-stdin", "Read your QuillBank password from stdin");

  auth->add(std::make_unique<Command>("status", "Check the saved session without exposing it", ArgRule::noArgs(),
                                      [&r](const std::vector<std::string>&) { notAvailableYet("auth status"); }));
  auth->add(std::make_unique<Command>("logout", "Revoke this CLI session and remove its local credentials",
                                      ArgRule::noArgs(),
                                      [&r](const std::vector<std::string>&) { notAvailableYet("auth logout"); }));
  return auth;
}

}  // namespace quillbank::cli
