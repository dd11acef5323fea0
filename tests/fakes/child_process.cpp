#include "fakes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/environment.h"

namespace quillbank::testing {

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    if (master_ >= 0) ::close(master_);
    throw std::runtime_error("pseudo-terminal: " + std::string(std::strerror(errno)));
  }
  slaveName_ = ::ptsname(master_);
}

PseudoTerminal::~PseudoTerminal() { ::close(master_); }

int PseudoTerminal::openSlave() const { return ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

namespace {

// This struct holds the argument and environment vectors that posix_spawn takes for a run of
// `options.binary`: its arguments, and the minimal environment with `options.env` on top.
struct SpawnVectors {
  explicit SpawnVectors(const RunOptions& options);
  SpawnVectors(const SpawnVectors&) = delete;  // the pointers point into the strings held here
  SpawnVectors& operator=(const SpawnVectors&) = delete;
  char* const* argv() { return argPointers.data(); }
  char* const* envp() { return envPointers.data(); }

  std::vector<std::string> args, env;
  std::vector<char*> argPointers, envPointers;
};

SpawnVectors::SpawnVectors(const RunOptions& options) : args{options.binary} {
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::map<std::string, std::string> variables = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"HOME", "/nonexistent-home"}};
  // A sanitizer's settings reach the programs under test too, so that a report there fails the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (std::string value = platform::environment(name); !value.empty()) variables[name] = value;
  }
  for (const auto& [key, value] : options.env) variables[key] = value;
  for (const auto& [key, value] : variables) env.push_back(key + "=" + value);
  for (auto& text : args) argPointers.push_back(text.data());
  argPointers.push_back(nullptr);
  for (auto& text : env) envPointers.push_back(text.data());
  envPointers.push_back(nullptr);
}

// Runs the file actions already in `actions`, then closes everything above standard error.
pid_t spawnWith(const RunOptions& options, posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  SpawnVectors vectors(options);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The new session comes first, so the terminal the file actions open becomes its controlling
  // terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, options.binary.c_str(), actions, &attr, vectors.argv(), vectors.envp());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(actions);
  if (rc != 0) throw std::runtime_error("spawn " + options.binary + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

pid_t spawnBinary(const RunOptions& options, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  return spawnWith(options, &actions);
}

pid_t spawnOnTerminal(const RunOptions& options, const PseudoTerminal& terminal, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, terminal.slaveName().c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : 0, 1);
  posix_spawn_file_actions_adddup2(&actions, err >= 0 ? err : 0, 2);
  return spawnWith(options, &actions);
}

}  // namespace quillbank::testing
