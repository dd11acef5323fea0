#pragma once
// Runs the binary with standard input on a pseudo-terminal and answers each prompt only once it
// has appeared on standard error, the way a person types: what the terminal echoes is then exactly
// what the program let it echo.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/support.h"

namespace quillbank::testing {

struct TypedAnswer {
  std::string prompt;   // text on standard error that asks
  std::string typed;    // what is typed, line feed included
  bool hidden = false;  // wait until the program has switched the terminal's echo off
};

// Whether the terminal behind `master` echoes input (Linux reports the pair's mode on either side).
inline bool echoing(int master) {
  termios mode{};
  return ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

inline RunResult runTyping(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
                           const std::vector<TypedAnswer>& answers) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  PseudoTerminal terminal;
  int master = terminal.master();
  pid_t pid = spawnOnTerminal(RunOptions{.args = args, .env = extraEnv}, terminal, outPipe[1], errPipe[1]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  size_t next = 0, searchFrom = 0;
  int fds[3] = {outPipe[0], errPipe[0], master};
  std::string* sinks[3] = {&result.out, &result.err, &result.terminal};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd polls[3];
    for (int i = 0; i < 3; ++i) polls[i] = {fds[i], POLLIN, 0};
    ::poll(polls, 3, 100);
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (i < 2) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    if (next < answers.size()) {
      size_t at = result.err.find(answers[next].prompt, searchFrom);
      if (at != std::string::npos) {
        if (answers[next].hidden && echoing(master)) continue;
        ssize_t written = ::write(master, answers[next].typed.data(), answers[next].typed.size());
        (void)written;
        searchFrom = at + answers[next].prompt.size();
        ++next;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  char buffer[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
    result.terminal.append(buffer, static_cast<size_t>(n));
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace quillbank::testing
