/*
 * Drives the binary through a browser sign-in without a person. Two functions write executable
 * scripts that take the URL as their first argument and leave what they saw in files named by the
 * environment. Another starts a command on a pseudo-terminal and polls its error file, so a test
 * can react to text while the command is still running. The last plays the browser inside the test
 * process and returns what the callback answered.
 */
#include "e2e/google_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/child_process.h"
#include "platform/context.h"
#include "platform/http.h"

namespace quillbank::testing {

std::string writeCurlBrowser(const TempDir& dir) {
  std::string path = dir.file("fake-browser.sh");
  // Without FAKE_BROWSER_TIMES the URL is followed once. A curl failure ends the script with
  // status 3 and skips the remaining rounds.
  writeFile(path,
            "#!/bin/sh\n"
            "n=${FAKE_BROWSER_TIMES:-1}\n"
            "i=0\n"
            "while [ \"$i\" -lt \"$n\" ]; do\n"
            "  curl -sS -L --max-redirs 3 -o \"$FAKE_BROWSER_LOG.page$i\" -w '%{http_code}\\n' \"$1\" "
            ">> \"$FAKE_BROWSER_LOG\" || exit 3\n"
            "  i=$((i+1))\n"
            "done\n",
            0700);
  return path;
}

std::string writeChromiumBrowser(const TempDir& dir) {
  std::string path = dir.file("chromium-browser.sh");
  writeFile(path,
            "#!/bin/sh\n"
            "export HOME=\"$CHROMIUM_HOME\"\n"
            "exec /usr/bin/chromium --no-sandbox --headless --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--user-data-dir=\"$CHROMIUM_HOME/profile\" --dump-dom \"$1\" > \"$CHROMIUM_DOM\" 2>/dev/null\n",
            0700);
  return path;
}

RunResult runWatchingErrors(const RunOptions& options, const std::function<bool(const std::string&)>& watch) {
  TempDir output;
  int out = ::open(output.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(output.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Both streams go to files and not to the terminal, which keeps them apart and lets the loop
  // below read the error text at any time.
  if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");
  PseudoTerminal terminal;
  pid_t pid = spawnOnTerminal(options, terminal, out, err);
  ::close(out);
  ::close(err);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool watching = true;
  int status = 0;
  for (;;) {
    // The watcher gets the whole text so far, not just the new part, and is not called again once
    // it has returned true.
    if (watching) watching = !watch(readFile(output.file("err")));
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    // The killed child is still waited for, so it does not stay behind as a zombie.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A timeout or death by a signal gives -1, which no normal exit can produce.
  result.status = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(output.file("out"));
  result.err = readFile(output.file("err"));
  return result;
}

std::pair<int, std::string> followByHand(const std::string& url) {
  platform::HttpClient http;
  platform::Context ctx;
  platform::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(10);
  auto redirect = http.send(ctx, request);
  // An answer that is not a redirect is returned as it is, so a test can inspect a refusal too.
  if (redirect.status != 302) return {redirect.status, redirect.body};
  request.url = redirect.header("Location");
  auto page = http.send(ctx, request);
  return {page.status, page.body};
}

}  // namespace quillbank::testing
