#pragma once
// Starting the real binary from tests the way a shell does: in a session of its own, with default
// signal handling, with only its three standard streams, and, where a person's terminal is needed,
// on a pseudo-terminal that becomes its controlling terminal.
#include <sys/types.h>

#include <string>

#include "fakes/support.h"

namespace quillbank::testing {

// This class is a new pseudo-terminal: the master side this process reads and writes (closed on
// exec), and the slave side a child opens as its terminal.
class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::runtime_error
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  const std::string& slaveName() const { return slaveName_; }
  // The slave side opened in this process, without making it this process's terminal; the caller
  // closes it.
  int openSlave() const;

 private:
  int master_ = -1;
  std::string slaveName_;
};

// Starts `options.binary` with its arguments and environment, standard streams `in`, `out` and
// `err`, in a new session, with SIGINT and SIGPIPE at their defaults (a test runner may ignore
// them) and no other descriptor of this process. Throws std::runtime_error when it cannot start.
pid_t spawnBinary(const RunOptions& options, int in, int out, int err);

// The same with standard input on `terminal`, which becomes the child's controlling terminal;
// `out` and `err` are descriptors of this process, or -1 for the terminal too.
pid_t spawnOnTerminal(const RunOptions& options, const PseudoTerminal& terminal, int out = -1, int err = -1);

}  // namespace quillbank::testing
