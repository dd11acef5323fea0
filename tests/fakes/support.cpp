/*
 * Starts the tested binary as a child process and collects what it does, with small file helpers
 * for the tests around it. run() feeds the input and drains both output pipes from one poll loop,
 * so neither side blocks for good on a full pipe, then reaps the child for its status and peak
 * memory. Process leaves the child running with its output in files; wait() reaps it once and
 * remembers the status.
 */
#include "fakes/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "fakes/child_process.h"

namespace quillbank::testing {

namespace {

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run(const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the program. A child holding the write end
  // of its own input would never see that input end.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::optional<PseudoTerminal> terminal;
  pid_t pid;
  if (options.pty) {
    terminal.emplace();
    pid = spawnOnTerminal(options, *terminal, outPipe[1], errPipe[1]);
  } else {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid = spawnBinary(options, inPipe[0], outPipe[1], errPipe[1]);
  }
  // The parent's write ends are closed next, because the pipes reach end of file only when no
  // writer is left, and the loop below ends on that.
  int master = options.pty ? terminal->master() : -1;
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  std::string pending = options.stdinData;
  // In pty mode inFd is the terminal's master itself, so inFd is closed only in pipe mode.
  int inFd = options.pty ? master : inPipe[1];
  if (!options.pty) ::close(inPipe[0]);
  setNonBlocking(inFd);
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);
  bool inOpen = true;
  if (pending.empty() && !options.pty) {
    ::close(inFd);
    inOpen = false;
  }
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int outFd = outPipe[0], errFd = errPipe[0];
  // The loop ends when both outputs are closed, not when the child exits. A descendant that keeps
  // one open holds it until the deadline.
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll() ignores negative descriptors, so closed streams stay in the list as -1. It waits at
    // most 100 ms: with 250 ms left it waits 100, with 40 left it waits 40.
    std::vector<pollfd> fds;
    fds.push_back({outFd, POLLIN, 0});
    fds.push_back({errFd, POLLIN, 0});
    // Writability is asked for only while input remains; otherwise an idle, writable descriptor
    // would make poll() return at once and the loop spin.
    fds.push_back({inOpen ? inFd : -1, static_cast<short>(pending.empty() ? 0 : POLLOUT), 0});
    fds.push_back({options.pty ? master : -1, POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 100)));
    char buffer[65536];
    // Reads until nothing is left for now. End of file or a real error closes the descriptor and
    // sets it to -1, which is what ends the outer loop.
    auto drain = [&](int& fd, std::string& into) {
      if (fd < 0) return;
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          into.append(buffer, n);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(fd);
          fd = -1;
        }
        return;
      }
    };
    drain(outFd, result.out);
    drain(errFd, result.err);
    if (options.pty) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) result.terminal.append(buffer, n);
    }
    if (inOpen && !pending.empty()) {
      // A write may take only part of the input: if 65536 of 200000 bytes fit, the other 134464
      // wait for later rounds.
      ssize_t n = ::write(inFd, pending.data(), pending.size());
      if (n > 0) pending.erase(0, n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) pending.clear();
      if (pending.empty() && !options.pty) {
        ::close(inFd);
        inOpen = false;
      }
    }
  }
  // These are still open only after a timeout; the input pipe can also be open when the child
  // finished without reading everything.
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (inOpen && !options.pty) ::close(inFd);
  int status = 0;
  // The child started as a copy of this process, so its peak is never below this process's own
  // peak at the start: tests that bound it keep their large inputs out of memory.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // wait4() reports on this child, whereas getrusage(RUSAGE_CHILDREN) would give the largest of
  // all children reaped so far.
  result.peakMemoryKiB = usage.ru_maxrss;
  // The terminal is released only after the child is reaped, so closing it cannot disturb a
  // running program.
  terminal.reset();
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult runWithConfig(const std::string& configDir, std::vector<std::string> args,
                        std::map<std::string, std::string> env, std::string stdinData) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  // Set after the caller's environment is moved in, so configDir wins over an entry of the same
  // name.
  options.env["QUILLBANK_CONFIG_DIR"] = configDir;
  options.stdinData = std::move(stdinData);
  return run(options);
}

Process::Process(const RunOptions& options, const std::string& outputDir)
    : outPath_(outputDir + "/process.out"), errPath_(outputDir + "/process.err") {
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The file names are fixed, so a second Process with the same outputDir truncates the first
  // one's output.
  int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the process's streams in " + outputDir);
  pid_ = spawnBinary(options, in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
}

Process::~Process() {
  // wait() follows the kill so that no zombie process remains.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void Process::kill(int signal) {
  // Once the child is reaped the system may give its pid to another process, which must not be
  // signalled.
  if (!reaped_) ::kill(pid_, signal);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once, so the deadline can be checked about every 5 ms. When it passes,
    // the child is killed and then reaped by a blocking call.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

std::string Process::out() const { return readFile(outPath_); }
std::string Process::err() const { return readFile(errPath_); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillbank-test-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  // The umask narrows this mode and an existing file keeps its old one, hence the fchmod() below:
  // 0666 under umask 022 would otherwise give 0644.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += n;
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat() does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type, turning 0100600 into 0600. A missing file gives 0, just like one
  // without permissions.
  return st.st_mode & 07777;
}

}  // namespace quillbank::testing
