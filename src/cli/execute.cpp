#include "cli/execute.h"

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/http_trace.h"
#include "platform/text.h"

namespace quillbank::cli {

std::string redactError(const std::string& message, const platform::SecretList& secrets) {
  return platform::safeText(platform::redactExactly(message, secrets));
}

namespace {
// Removes the profile lock however the invocation ends, after the error line has been written.
struct ReleaseOnExit {
  Runner& runner;
  ~ReleaseOnExit() { runner.session.release(); }
};

}  // namespace

int execute(const platform::Context& context, const std::vector<std::string>& arguments, int in, std::ostream& out,
            std::ostream& errOut, const std::string& version, int errFd) {
  Runner runner(context, in, out, errOut);
  runner.console.errFd = errFd;
  ReleaseOnExit releaseOnExit{runner};
  // Installed here, where the runner's secrets live, and gone before they are wiped; the trace
  // reads the list as each exchange is written, so secrets registered later are redacted too.
  platform::HttpTrace trace(platform::traceLevel(platform::environment("QUILLBANK_DEBUG")), errOut, runner.secrets);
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
