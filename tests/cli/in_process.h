#pragma once
// Running the command line, or one command's run function, in this process, for tests of what a
// user sees.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/execute.h"
#include "cli/runner.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"
#include "platform/context.h"

namespace quillbank::cli {

// What one run of the command line did.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs with standard input from an empty pipe (no terminal) and no profile directory needed.
inline Outcome runCli(std::vector<std::string> args) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  std::ostringstream out, err;
  platform::Context context;
  int status = cli::execute(context, args, fds[0], out, err, QUILLBANK_VERSION);
  ::close(fds[0]);
  return {status, out.str(), err.str()};
}

// This class sets an environment variable for its lifetime and restores the old value after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// This class is one invocation's pieces in this process: standard input from an empty pipe (no
// terminal), standard output and error captured, profiles kept in `configDir`. A test hands
// `runner.console`, `runner.session` and the rest to the run function it checks.
class InProcess {
 public:
  explicit InProcess(const std::string& configDir) : config_("QUILLBANK_CONFIG_DIR", configDir) {
    EXPECT_EQ(::pipe(fds_), 0);
    ::close(fds_[1]);
    runner = std::make_unique<Runner>(context, fds_[0], out, err);
  }
  ~InProcess() {
    runner.reset();
    ::close(fds_[0]);
  }
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  platform::Context context;
  std::ostringstream out, err;
  std::unique_ptr<Runner> runner;

 private:
  ScopedEnvironment config_;
  int fds_[2] = {-1, -1};
};

// This class is a signed-in profile of a fresh QuillBank fake and one invocation over it, for the
// run functions of project- and app-scoped commands: script `fake`, run with `in`'s pieces.
struct SignedInProcess {
  SignedInProcess() { fake.writeSignedInProfile(config.path()); }

  testing::TempDir config;
  testing::QuillBankFake fake;
  InProcess in{config.path()};
};

}  // namespace quillbank::cli
