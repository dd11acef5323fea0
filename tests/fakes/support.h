#pragma once
// Running the real quillbank binary from tests: arguments, environment, standard input (a pipe or a
// pseudo-terminal), a time limit, and temporary directories that clean up after themselves.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quillbank::testing {

struct RunOptions {
  std::vector<std::string> args;
  // Added to a minimal environment (PATH, HOME, LANG=C.UTF-8); nothing else leaks in from the test.
  std::map<std::string, std::string> env;
  std::string stdinData;  // written to standard input, which is then closed (pipe) or left open (pty)
  bool pty = false;       // standard input is a pseudo-terminal (an interactive terminal)
  std::chrono::milliseconds timeout{30000};
  std::string binary = QUILLBANK_BINARY;
};

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  int signal = 0;
  bool timedOut = false;
  std::string out;         // standard output
  std::string err;         // standard error
  std::string terminal;    // what the program wrote to the pseudo-terminal (pty mode only)
  long peakMemoryKiB = 0;  // the program's largest resident set (ru_maxrss)
  std::string all() const { return out + err + terminal; }
};

RunResult run(const RunOptions& options);

// Convenience: the binary with these arguments and a config directory.
RunResult runWithConfig(const std::string& configDir, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}, std::string stdinData = "");

// This class is a started process whose standard output and error go to files; tests use it to
// kill a command at a chosen moment.
class Process {
 public:
  explicit Process(const RunOptions& options, const std::string& outputDir);
  ~Process();
  void kill(int signal);
  // Waits at most `timeout`; returns the exit status, or -1 when killed by a signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string outPath_, errPath_;
};

// This class is a fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0600);
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path);  // permission bits, e.g. 0600

}  // namespace quillbank::testing
