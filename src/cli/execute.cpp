#include "cli/execute.h"

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

std::string redactError(const std::string& message, const std::vector<std::string>& secrets) {
  std::string text = message;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
      text.replace(at, secret.size(), "[redacted]");
    }
  }
  return platform::safeText(text);
}

namespace {
// Removes the profile lock however the invocation ends, after the error line has been written.
struct ReleaseOnExit {
  Runner& runner;
  ~ReleaseOnExit() {
    if (runner.release) runner.release();
  }
};

}  // namespace

int execute(const platform::Context& context, const std::vector<std::string>& arguments, int in, std::ostream& out,
            std::ostream& errOut, const std::string& version, int errFd) {
  Runner runner(context, in, out, errOut);
  runner.errFd = errFd;
  ReleaseOnExit releaseOnExit{runner};
  std::string message;
  try {
    auto root = rootCommand(runner, version);
    root->execute(arguments, out);
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    message = e.what();
  }
  out.flush();
  std::string text = redactError(message, runner.secrets);
  if (runner.json) {
    errOut << platform::encodeJSON(platform::Json{{"error", text}}) << "\n";
  } else {
    errOut << "Error: " << text << "\n";
  }
  errOut.flush();
  return 1;
}

}  // namespace quillbank::cli
