// Apple sign-in benchmarks, in-process:
//
//   hashcash: the proof-of-work search (prefix hashed once, the counter per attempt) in attempts per
//             CPU second, against `openssl speed -evp sha1 -bytes 64` on the same machine, run
//             alternately; the figure is the median of the pair ratios (target: at least 1).
//   signin:   the local computation of one sign-in: PBKDF2 at 20,000 iterations and the SRP
//             exponentiations (target: under 50 ms), median of the runs.
//
// Usage: apple_bench [hashcash|signin|all]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "appleconnect/hashcash.h"
#include "appleconnect/srp.h"
#include "platform/crypto.h"

namespace {

constexpr int kPairs = 9;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// SHA-1 hashes of 64-byte blocks per CPU second, as `openssl speed` measures them.
double opensslRate() {
  FILE* pipe = popen("openssl speed -evp sha1 -bytes 64 -seconds 1 -mr 2>/dev/null", "r");
  if (!pipe) return 0;
  char line[512];
  double bytesPerSecond = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    if (text.rfind("+F:", 0) == 0) bytesPerSecond = std::strtod(text.substr(text.rfind(':') + 1).c_str(), nullptr);
  }
  pclose(pipe);
  return bytesPerSecond / 64;
}

// Attempts per CPU second over solves of 20 bits, about a million attempts each.
double hashcashRate(int round) {
  quillbank::platform::Context ctx;
  double attempts = 0, start = cpuSeconds();
  for (int i = 0; i < 2; ++i) {
    std::string challenge = "bench-" + std::to_string(round) + "-" + std::to_string(i) + std::string(40, 'c');
    std::string stamp = quillbank::appleconnect::solveHashcash(ctx, 20, "20260102030405", challenge);
    attempts += std::stod(stamp.substr(stamp.rfind(':') + 1)) + 1;
  }
  return attempts / (cpuSeconds() - start);
}

void benchHashcash() {
  std::vector<double> ratios, ours, theirs;
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = hashcashRate(pair);
    double b = opensslRate();
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("hashcash search: %.2f M attempts/s (median) vs openssl speed -evp sha1 64-byte: %.2f M hashes/s\n",
              median(ours) / 1e6, median(theirs) / 1e6);
  std::printf("  ratio (median of %d alternating pairs): %.2f  [min %.2f, max %.2f]  target >= 1.00\n", kPairs,
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("  load average: %s\n", loadAverage().c_str());
}

void benchSignin() {
  using Clock = std::chrono::steady_clock;
  std::string salt = quillbank::platform::randomBytes(16);
  std::string N = quillbank::appleconnect::srpPrime();
  std::vector<double> millis;
  for (int run = 0; run < 2 * kPairs + 1; ++run) {
    // A server value below N: N with its top byte lowered.
    std::string B = quillbank::platform::randomBytes(256);
    B[0] = static_cast<char>(static_cast<unsigned char>(N[0]) - 1);
    auto start = Clock::now();
    std::string prepared = quillbank::appleconnect::preparePassword("correct horse battery", "s2k");
    std::string key = quillbank::platform::pbkdf2SHA256(prepared, salt, 20000, 32);
    auto keys = quillbank::appleconnect::srpClientKeys();
    auto proof = quillbank::appleconnect::calculateProof("dev@example.com", keys, B, key, salt);
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (proof.m1.empty()) std::abort();
  }
  std::printf(
      "sign-in local computation (PBKDF2 20,000 + SRP): %.1f ms median  [min %.1f, max %.1f] over %zu runs"
      "  target < 50 ms\n",
      median(millis), *std::min_element(millis.begin(), millis.end()), *std::max_element(millis.begin(), millis.end()),
      millis.size());
  std::printf("  load average: %s\n", loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  if (which == "hashcash" || which == "all") benchHashcash();
  if (which == "signin" || which == "all") benchSignin();
  return 0;
}
