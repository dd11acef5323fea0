#pragma once
// Running the command line in this process, the way main does, for tests of what a user sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/execute.h"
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

}  // namespace quillbank::cli
