// Purchase import benchmarks, run against the real binary:
//
//   preflight: a generated 64 MiB CSV of 20,000 Apple rows with StoreKit 2 style JWS payloads;
//              wall time against `openssl dgst -sha256` on the same file (alternating pairs, median
//              of the pair ratios), and peak memory against the file's size.
//   submit:    20,000 rows to a local receipt server that answers at once; the number of TCP
//              connections, and the time per row beyond its checkpoint fsync (measured on the same
//              file system as 20,000 appended lines, each synced).
//
// Usage: purchases_bench <path to quillbank> [preflight|submit|all]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "purchases/purchase_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillbank::purchases::fixtures::base64url;

struct Measurement {
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user and system time of the process
  long peakKiB = 0;
  int status = -1;
};

// Runs a program with an argument vector (no shell), its output sent to /dev/null.
Measurement measure(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Measurement m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peakKiB = usage.ru_maxrss;
  auto toSeconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  m.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

std::string randomBase64(std::mt19937& random, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(length, 'A');
  for (auto& c : out) c = kAlphabet[random() % 64];
  return out;
}

// A StoreKit 2 style signed transaction: an ES256 header with a certificate chain, the transaction
// payload, and a 64-byte signature; `certificateBytes` sizes the certificate chain.
std::string signedTransaction(std::mt19937& random, int index, size_t certificateBytes) {
  std::string header = R"({"alg":"ES256","x5c":[")" + randomBase64(random, certificateBytes / 2) + R"(",")" +
                       randomBase64(random, certificateBytes - certificateBytes / 2) + R"("]})";
  long long transaction = 2000000500000000LL + index;
  std::string payload =
      R"({"transactionId":")" + std::to_string(transaction) + R"(","originalTransactionId":")" +
      std::to_string(transaction - 1000000) + R"(","webOrderLineItemId":")" + std::to_string(transaction + 11) +
      R"(","bundleId":"com.example.quill","productId":"com.example.quill.pro.monthly",)"
      R"("subscriptionGroupIdentifier":"21345678","purchaseDate":1718000000000,"originalPurchaseDate":1717000000000,)"
      R"("expiresDate":1720592000000,"quantity":1,"type":"Auto-Renewable Subscription","appAccountToken":")" +
      "7f1c2d3e-4b5a-4c6d-8e9f-" + std::to_string(100000000000LL + index) +
      R"(","inAppOwnershipType":"PURCHASED","signedDate":1718000000500,"environment":"Production",)"
      R"("transactionReason":"PURCHASE","storefront":"USA","storefrontId":"143441","price":9990,"currency":"USD"})";
  std::string signature(64, '\0');
  for (auto& c : signature) c = static_cast<char>(random());
  return base64url(header) + "." + base64url(payload) + "." + base64url(signature);
}

// 20,000 Apple rows filling the file up to (not over) 64 MiB.
std::string appleCSV() {
  const size_t limit = 64u << 20, rows = 20000;
  std::mt19937 random(7);
  std::string header = "platform,app_user_id,store_payload,product_type\n";
  // Size the certificate chain so that the rows fill the limit.
  std::string probe = "apple,user-00000," + signedTransaction(random, 0, 0) + ",\n";
  size_t perRow = (limit - header.size()) / rows;
  size_t certificateBytes = (perRow - probe.size() - 8) * 3 / 4;  // base64url grows text by 4/3
  std::string csv = header;
  csv.reserve(limit);
  for (size_t i = 0; i < rows; ++i) {
    char user[32];
    std::snprintf(user, sizeof user, "user-%05zu", i);
    csv +=
        "apple," + std::string(user) + "," + signedTransaction(random, static_cast<int>(i), certificateBytes) + ",\n";
  }
  if (csv.size() > limit) {
    std::fprintf(stderr, "generated CSV is %zu bytes, over the limit\n", csv.size());
    std::exit(1);
  }
  return csv;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> environment(const std::string& dir) {
  return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir, "QUILLBANK_CONFIG_DIR=" + dir + "/config",
          "QUILLBANK_APP_SECRET=qbk_sk_bench_0123456789"};
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure as the median of its pair ratios, with the smallest and largest ratio as its spread.
void printRatios(const char* label, const std::vector<double>& ratios, const char* target) {
  std::printf("  %-12s median ratio %.2f  [min %.2f, max %.2f]  target %s\n", label, median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), target);
}

Measurement mustSucceed(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Measurement m = measure(args, env);
  if (m.status != 0) {
    std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), m.status);
    std::exit(1);
  }
  return m;
}

void benchPreflight(const std::string& quillbank, const std::string& dir) {
  std::string csvPath = dir + "/apple-64mib.csv";
  std::string csv = appleCSV();
  writeFile(csvPath, csv);
  double fileKiB = csv.size() / 1024.0;
  csv.clear();
  csv.shrink_to_fit();

  // The two programs run alternately (yardstick, preflight, yardstick, ...), so that whatever else
  // the machine does weighs on both alike; each pair gives one ratio.
  auto env = environment(dir);
  const char* pairsSetting = std::getenv("QUILLBANK_BENCH_PAIRS");
  int pairs = std::max(9, pairsSetting ? std::atoi(pairsSetting) : 11);
  double loadBefore = loadAverage();
  mustSucceed({"openssl", "dgst", "-sha256", csvPath}, env);  // warms the page cache for both
  std::vector<double> wall, cpu, memory, preflightSeconds, opensslSeconds;
  for (int i = 0; i < pairs; ++i) {
    auto openssl = mustSucceed({"openssl", "dgst", "-sha256", csvPath}, env);
    auto preflight = mustSucceed({quillbank, "migrate", "purchases", csvPath}, env);
    wall.push_back(preflight.seconds / openssl.seconds);
    cpu.push_back(preflight.cpuSeconds / openssl.cpuSeconds);
    memory.push_back(preflight.peakKiB / fileKiB);
    preflightSeconds.push_back(preflight.seconds);
    opensslSeconds.push_back(openssl.seconds);
  }
  std::printf("purchases preflight: 20,000 Apple rows, %.1f MiB; %d alternating pairs with openssl dgst -sha256\n",
              fileKiB / 1024, pairs);
  std::printf("  medians: preflight %.3f s, openssl %.3f s; load average %.2f before, %.2f after\n",
              median(preflightSeconds), median(opensslSeconds), loadBefore, loadAverage());
  printRatios("wall time", wall, "<= 2");
  printRatios("peak memory", memory, "<= 1.5 (ru_maxrss / file size)");
  // CPU time shows how much of the wall-time figure leans on a second free core.
  printRatios("CPU time", cpu, "(no target)");
}

// A receipt endpoint that answers at once and counts the TCP connections it accepts: a minimal
// HTTP/1.1 server with keep-alive, one thread per connection.
class ReceiptServer {
 public:
  ReceiptServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("receipt server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ReceiptServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  long long receipts() const { return nextEventID_ - 1000; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      workers_.emplace_back([this, client] { serve(client); });
    }
  }
  void serve(int client) {
    std::string buffer;
    char chunk[65536];
    while (true) {
      size_t headerEnd;
      while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got <= 0) return close(client);
        buffer.append(chunk, static_cast<size_t>(got));
      }
      size_t contentLength = 0;
      std::string headers = buffer.substr(0, headerEnd);
      for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = headers.find("content-length:"); at != std::string::npos) {
        contentLength = std::stoul(headers.substr(at + 15));
      }
      while (buffer.size() < headerEnd + 4 + contentLength) {
        ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got <= 0) return close(client);
        buffer.append(chunk, static_cast<size_t>(got));
      }
      buffer.erase(0, headerEnd + 4 + contentLength);
      std::string body = R"({"event_id":")" + std::to_string(++nextEventID_) + R"(","deduplicated":false})";
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      if (::write(client, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return close(client);
    }
  }
  static void close(int fd) { ::close(fd); }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<long long> nextEventID_{1000};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// The cost of 20,000 checkpoint-sized appends, each followed by fsync, in `dir`.
double fsyncYardstick(const std::string& dir, int rows) {
  std::string path = dir + "/fsync-yardstick.jsonl";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string line = R"({"row":12345,"digest":")" + std::string(64, 'a') +
                     R"(","event_id":"1234567"})"
                     "\n";
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
      std::perror("fsync yardstick");
      std::exit(1);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  fs::remove(path);
  return seconds;
}

void benchSubmit(const std::string& quillbank, const std::string& dir) {
  const int rows = 20000;
  std::string csvPath = dir + "/google-20000.csv";
  std::string csv = "platform,app_user_id,store_payload,product_type\n";
  for (int i = 0; i < rows; ++i) {
    csv += "google,user-" + std::to_string(i) + ",purchase-token-" + std::to_string(i) +
           "-aGVsbG8gd29ybGQgdGhpcyBpcyBhIHRva2Vu,subscription\n";
  }
  writeFile(csvPath, csv);
  auto env = environment(dir);

  ReceiptServer server;
  std::string checkpoint = dir + "/submit-checkpoint.jsonl";
  // The fsync cost drifts with the machine's other disk work, so each trial brackets the import by
  // two yardstick runs and compares it with their mean; the figure is the median of the trials.
  const char* trialsSetting = std::getenv("QUILLBANK_BENCH_TRIALS");
  const int trials = std::max(5, trialsSetting ? std::atoi(trialsSetting) : 5);
  double loadBefore = loadAverage();
  std::vector<double> beyond, imports, preflights, fsyncs;
  int mostConnections = 0;
  for (int trial = 0; trial < trials; ++trial) {
    fs::remove(checkpoint);
    long long before = server.receipts();
    int connectionsBefore = server.connections();
    double fsyncBefore = fsyncYardstick(dir, rows);
    auto preflight = mustSucceed({quillbank, "migrate", "purchases", csvPath}, env);
    auto import = measure({quillbank, "migrate", "purchases", csvPath, "--apply", "--yes", "--checkpoint", checkpoint,
                           "--api-url", server.origin()},
                          env);
    double fsyncSeconds = (fsyncBefore + fsyncYardstick(dir, rows)) / 2;
    if (import.status != 0 || server.receipts() - before != rows) {
      std::fprintf(stderr, "import failed: status %d, %lld receipts\n", import.status, server.receipts() - before);
      std::exit(1);
    }
    mostConnections = std::max(mostConnections, server.connections() - connectionsBefore);
    beyond.push_back((import.seconds - preflight.seconds - fsyncSeconds) / rows * 1000);
    imports.push_back(import.seconds);
    preflights.push_back(preflight.seconds);
    fsyncs.push_back(fsyncSeconds);
  }
  std::printf(
      "purchases submit: %d rows to a local receipt server; %d trials, each an import between two fsync "
      "yardsticks\n",
      rows, trials);
  std::printf(
      "  medians: import %.2f s, preflight %.3f s, %d synced appends %.2f s (%.3f ms each); load average "
      "%.2f before, %.2f after\n",
      median(imports), median(preflights), rows, median(fsyncs), median(fsyncs) / rows * 1000, loadBefore,
      loadAverage());
  std::printf("  TCP connections        %d per import at most (target 1)\n", mostConnections);
  std::printf("  time per row beyond its fsync  median %.3f ms  [min %.3f, max %.3f]  target < 0.2\n", median(beyond),
              *std::min_element(beyond.begin(), beyond.end()), *std::max_element(beyond.begin(), beyond.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <quillbank> [preflight|submit|all]\n", argv[0]);
    return 2;
  }
  std::string quillbank = fs::absolute(argv[1]);
  std::string which = argc > 2 ? argv[2] : "all";
  char pattern[] = "/tmp/qb-purchases-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  if (which == "preflight" || which == "all") benchPreflight(quillbank, dir);
  if (which == "submit" || which == "all") benchSubmit(quillbank, dir);
  if (!std::getenv("QUILLBANK_BENCH_KEEP"))
    fs::remove_all(dir);
  else
    std::printf("data kept in %s\n", dir.c_str());
  return 0;
}
