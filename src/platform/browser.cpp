#include "platform/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/environment.h"
#include "platform/error.h"

extern char** environ;

namespace quillbank::platform {

namespace {
std::string browserProgram() {
  std::string browser = environment("BROWSER");
  return browser.empty() ? "xdg-open" : browser;
}

// Waits for the child; when the context ends first the child is left to finish on its own.
void awaitExit(const Context& ctx, pid_t pid, const std::string& program) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
      if (WIFEXITED(status)) fail("browser %s exited with status %d", program, WEXITSTATUS(status));
      fail("browser %s ended abnormally", program);
    }
    if (done < 0) fail("browser %s could not be awaited", program);
    if (!ctx.sleepFor(std::chrono::milliseconds(20))) return;
  }
}
}  // namespace

void openBrowser(const Context& ctx, const std::string& url) {
  std::string program = browserProgram();
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser must not read the terminal's input or write into our results on standard output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("start browser %s: %s", program, std::strerror(rc));
  awaitExit(ctx, pid, program);
}

}  // namespace quillbank::platform
