// quillbank-sandbox: a local stand-in for the QuillBank service on a loopback port.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "sandbox/server.h"
#include "sandbox/store_evidence.h"

namespace quillbank::sandbox {

namespace {

constexpr const char* kPasswordVariable = "QUILLBANK_SANDBOX_PASSWORD";
// Counted in bytes, so a character outside ASCII counts more than once in UTF-8.
constexpr size_t kMinPasswordBytes = 8;

// The seeded accounts' password, taken from the environment and removed from it.
platform::Secret seedPassword() {
  platform::Secret password = platform::takeSecretFromEnvironment(kPasswordVariable);
  if (password.size() < kMinPasswordBytes) {
    platform::fail(
        "--seed-account needs %s set to the account's password (at least %d characters); the sandbox "
        "has no built-in password",
        kPasswordVariable, kMinPasswordBytes);
  }
  return password;
}

void seedAccounts(Database& db, const std::vector<std::string>& emails) {
  // Returning here means the password variable is neither required nor taken when no account is to
  // be seeded.
  if (emails.empty()) return;
  // All addresses are checked before the password is read and before the first account is written,
  // so one bad address leaves none of them seeded.
  for (const auto& email : emails) {
    if (!plausibleEmail(email)) platform::fail("--seed-account needs an e-mail address");
  }
  platform::Secret password = seedPassword();
  for (const auto& email : emails) seedAccount(db, email, password.text());
}

// Credentials already sealed in the database need the key file they were sealed with.
bool holdsSealedCredentials(Database& db) {
  auto row = db.query("SELECT COUNT(*) FROM store_connections");
  return row.step() && row.integer(0) > 0;
}

int run(const Options& options) {
  Database db(options.database);
  // The second argument is false once store_connections has a row: a fresh key could not open what
  // an earlier one sealed.
  Sealer sealer = Sealer::open(options.database + ".key", !holdsSealedCredentials(db));
  StoreFixture fixture = options.storeFixture.empty() ? StoreFixture() : StoreFixture::load(options.storeFixture);
  seedAccounts(db, options.seedAccounts);

  httplib::Server server;
  Sandbox sandbox(options, db, sealer, fixture);
  StoreEvidence stores(sandbox);
  installService(server, sandbox);
  stores.install(server);
  // Binding is separate from listening because port 0 gets its real number here. A failed bind
  // gives -1 on either path and ends in the check below.
  int port = options.port == 0 ? server.bind_to_any_port(options.host)
                               : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) platform::fail("could not listen on %s", originOf(options.host, options.port));

  // Interrupts are taken by one thread (they are blocked everywhere else), which stops the server.
  std::thread signals([&server, &sandbox] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int received = 0;
    // Needs the mask that main set before this thread started; sigwait takes a signal that is
    // blocked and pending.
    sigwait(&set, &received);
    sandbox.stop();
    server.stop();
  });

  std::cerr << "quillbank-sandbox: " << kSandboxNote << "\n"
            << "quillbank-sandbox: state in " << options.database << "; stop with Ctrl+C.\n"
            << stores.listen(originOf(options.host, port));
  // Standard output carries the origin alone, with the notes on standard error, and endl flushes
  // it so a script waiting on a pipe sees it at once.
  std::cout << originOf(options.host, port) << std::endl;
  bool clean = server.listen_after_bind();
  std::cerr << trafficSummary(sandbox) << "\n";
  if (signals.joinable()) {
    // The watcher holds references to server and sandbox, so it must be joined before they go out
    // of scope.
    pthread_kill(signals.native_handle(), SIGTERM);  // wakes the watcher when the server ended by itself
    signals.join();
  }
  return clean ? 0 : 1;
}

}  // namespace

}  // namespace quillbank::sandbox

int main(int argc, char** argv) {
  using namespace quillbank::sandbox;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread is created, since threads inherit the mask. Otherwise a signal
  // could end the process instead of reaching the watcher.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection that the client has closed then fails with an error instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << usage();
      return 0;
    }
    if (options.version) {
      std::cout << "quillbank-sandbox " << QUILLBANK_VERSION << "\n";
      return 0;
    }
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "quillbank-sandbox: " << e.what() << "\n";
    return 1;
  }
}
