#include "fakes/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillbank::testing {

SpawnVectors::SpawnVectors(const RunOptions& options) : args{options.binary} {
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::map<std::string, std::string> variables = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"HOME", "/nonexistent-home"}};
  for (const auto& [key, value] : options.env) variables[key] = value;
  for (const auto& [key, value] : variables) env.push_back(key + "=" + value);
  for (auto& text : args) argPointers.push_back(text.data());
  argPointers.push_back(nullptr);
  for (auto& text : env) envPointers.push_back(text.data());
  envPointers.push_back(nullptr);
}

namespace {

pid_t spawn(const RunOptions& options, posix_spawn_file_actions_t* actions) {
  SpawnVectors vectors(options);
  pid_t pid;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid, options.binary.c_str(), actions, &attr, vectors.argv(), vectors.envp());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  return pid;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run(const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int master = -1;
  std::string slaveName;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pty) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
    slaveName = ::ptsname(master);
    posix_spawn_file_actions_addopen(&actions, 0, slaveName.c_str(), O_RDWR, 0);
  } else {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = spawn(options, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  std::string pending = options.stdinData;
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
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    fds.push_back({outFd, POLLIN, 0});
    fds.push_back({errFd, POLLIN, 0});
    fds.push_back({inOpen ? inFd : -1, static_cast<short>(pending.empty() ? 0 : POLLOUT), 0});
    fds.push_back({options.pty ? master : -1, POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 100)));
    char buffer[65536];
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
      ssize_t n = ::write(inFd, pending.data(), pending.size());
      if (n > 0) pending.erase(0, n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) pending.clear();
      if (pending.empty() && !options.pty) {
        ::close(inFd);
        inOpen = false;
      }
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (inOpen && !options.pty) ::close(inFd);
  int status = 0;
  // The child started as a copy of this process, so its peak is never below this process's own
  // peak at the start: tests that bound it keep their large inputs out of memory.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.peakMemoryKiB = usage.ru_maxrss;
  if (master >= 0) ::close(master);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult runWithConfig(const std::string& configDir, std::vector<std::string> args,
                        std::map<std::string, std::string> env, std::string stdinData) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.env["QUILLBANK_CONFIG_DIR"] = configDir;
  options.stdinData = std::move(stdinData);
  return run(options);
}

Process::Process(const RunOptions& options, const std::string& outputDir)
    : outPath_(outputDir + "/process.out"), errPath_(outputDir + "/process.err") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = spawn(options, &actions);
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void Process::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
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
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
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
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace quillbank::testing
