// quillbank: connect stores and migrate subscription data from the terminal.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/execute.h"
#include "platform/context.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must end in a write error, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(true);
  quillbank::platform::Context context;
  quillbank::platform::cancelOnInterrupt(context);
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillbank::cli::execute(context, args, 0, std::cout, std::cerr, QUILLBANK_VERSION, STDERR_FILENO);
}
