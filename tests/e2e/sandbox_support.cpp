/*
 * Starts the sandbox binary as a child process and drives it in two ways, through the CLI binary
 * and through direct HTTP requests. Sandbox launches the process and waits for the origin it
 * prints; Cli and Api use that origin, so they need a sandbox that has already started. Cli keeps
 * its session in a config directory on disk, while Api keeps a cookie in memory from login and
 * adds it to later get, post and put calls. Stopping and restarting keeps the database, password
 * and port, so clients made earlier still reach the service.
 */
#include "e2e/sandbox_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/text.h"

namespace quillbank::testing::sandbox_e2e {

namespace {

#ifdef QUILLBANK_SANDBOX_BINARY
constexpr const char* kSandboxBinary = QUILLBANK_SANDBOX_BINARY;
#else
constexpr const char* kSandboxBinary = "";
#endif

// QUILLBANK_TEST_SANDBOX runs these tests against another build of the sandbox, such as one built
// with ThreadSanitizer.
std::string sandboxBinary() {
  std::string other = platform::environment("QUILLBANK_TEST_SANDBOX");
  return other.empty() ? kSandboxBinary : other;
}

std::string randomPassword() { return platform::toHex(platform::randomBytes(18)); }

Api::Answer toAnswer(const httplib::Result& result) {
  Api::Answer answer;
  // A request that got no response leaves status at 0, so a test comparing the status fails
  // normally instead of crashing.
  if (!result) return answer;
  answer.status = result->status;
  answer.raw = result->body;
  for (const auto& [name, value] : result->headers) answer.headers.emplace(name, value);
  // Passing false turns a parse error into a discarded value instead of an exception. An empty 204
  // body takes this path and ends as null.
  answer.body = Json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

}  // namespace

Json parse(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << text;
  return value.is_discarded() ? Json() : value;
}

// Port 0 lets the system choose a free port; start() reads the real one from the output.
Sandbox::Sandbox(std::vector<std::string> flags, std::vector<std::string> accounts)
    : password_(randomPassword()), accounts_(std::move(accounts)) {
  start(flags, "127.0.0.1:0");
}

Sandbox::~Sandbox() { stop(); }

void Sandbox::start(const std::vector<std::string>& flags, const std::string& listen) {
  RunOptions options;
  options.binary = sandboxBinary();
  options.args = {"--listen", listen, "--db", database()};
  // Accounts are passed on every start, including a restart over a database that already holds
  // them.
  for (const auto& account : accounts_) {
    options.args.push_back("--seed-account");
    options.args.push_back(account);
  }
  options.args.insert(options.args.end(), flags.begin(), flags.end());
  options.env["QUILLBANK_SANDBOX_PASSWORD"] = password_;
  runs_.push_back(std::make_unique<TempDir>());
  process_ = std::make_unique<Process>(options, runs_.back()->path());

  // Ready once the origin line is out; seeding hashes the password first, so this can take a while
  // on a busy machine. The wait ends as soon as the line appears.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = process_->out();
    // A line is used only once its newline has arrived, so a half-written origin is not parsed.
    // rfind finds the colon before the port, not the one in the scheme.
    if (auto end = out.find('\n'); end != std::string::npos) {
      origin_ = out.substr(0, end);
      port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "quillbank-sandbox did not start: " << process_->err();
}

std::string Sandbox::log() const { return process_ ? process_->err() : lastLog_; }

int Sandbox::stop() {
  // A test may stop the service itself; the destructor's later call then finds no process and gets
  // -1.
  if (!process_) return -1;
  process_->kill(SIGTERM);
  int status = process_->wait(std::chrono::seconds(30));
  // The output belongs to process_, so it is copied before reset() for log() to return later.
  lastLog_ = process_->err();
  process_.reset();
  return status;
}

void Sandbox::restart(std::vector<std::string> flags) {
  stop();
  start(flags, "127.0.0.1:" + std::to_string(port_));
}

RunResult runSandbox(std::vector<std::string> args, std::map<std::string, std::string> env) {
  RunOptions options;
  options.binary = sandboxBinary();
  options.args = std::move(args);
  options.env = std::move(env);
  return run(options);
}

RunResult Cli::run(std::vector<std::string> args, std::map<std::string, std::string> env, std::string stdinData) const {
  return runWithConfig(dir_.file("config"), std::move(args), std::move(env), std::move(stdinData));
}

void Cli::signIn(const std::string& email) const {
  auto result = run({"--api-url", sandbox_.origin(), "auth", "login", "--email", email, "--password-stdin"}, {},
                    sandbox_.password() + "\n");
  ASSERT_EQ(result.status, 0) << result.all();
  EXPECT_EQ(result.all().find(sandbox_.password()), std::string::npos);
}

CreatedApp createProjectAndApp(const Cli& cli, const std::string& bundleID, const std::string& packageName) {
  CreatedApp created;
  auto project = cli.run({"--json", "projects", "create", "--name", "Demo project"});
  EXPECT_EQ(project.status, 0) << project.all();
  created.projectID = parse(project.out).value("id", "");

  // A clock reading in the name gives a second app on the same Cli a new keys file.
  created.keysFile = cli.file("keys-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::vector<std::string> args = {"--json", "apps", "create", "--name", "Demo app", "--keys-out", created.keysFile};
  if (!bundleID.empty()) args.insert(args.end(), {"--bundle-id", bundleID});
  if (!packageName.empty()) args.insert(args.end(), {"--package-name", packageName});
  auto app = cli.run(args);
  EXPECT_EQ(app.status, 0) << app.all();
  Json keys = parse(readFile(created.keysFile));
  created.appID = keys["app"].value("id", "");
  created.secretKey = keys.value("secretKey", "");
  created.publishableKey = keys.value("publishableKey", "");
  // If the keys file held no secret, the search for an empty string would match at position 0 and
  // fail here too.
  EXPECT_EQ(app.out.find(created.secretKey), std::string::npos) << "the secret must not reach the terminal";
  return created;
}

Api::Api(const std::string& origin) {
  auto colon = origin.rfind(':');
  host_ = origin.substr(std::string("http://").size(), colon - std::string("http://").size());
  port_ = std::stoi(origin.substr(colon + 1));
}

Api::~Api() = default;

Api::Answer Api::login(const std::string& email, const std::string& password) {
  Json body{{"email", email}, {"password", password}};
  Answer answer = send("POST", "/auth/login", body.dump(), {{"Content-Type", "application/json"}});
  for (auto [it, end] = answer.headers.equal_range("Set-Cookie"); it != end; ++it) {
    const std::string& cookie = it->second;
    // The last matching cookie wins. For "JSESSIONID=abc; Path=/" the semicolon is at 14, so 14 -
    // 11 = 3 characters are taken; without a semicolon the length is huge and substr stops at the
    // end.
    if (cookie.rfind("JSESSIONID=", 0) == 0) session_ = cookie.substr(11, cookie.find(';') - 11);
  }
  return answer;
}

Api::Answer Api::get(const std::string& path) const {
  return send("GET", path, "", {{"Cookie", "JSESSIONID=" + session_}});
}

Api::Answer Api::post(const std::string& path, const Json& body) const {
  return send("POST", path, body.dump(), {{"Cookie", "JSESSIONID=" + session_}, {"Content-Type", "application/json"}});
}

Api::Answer Api::put(const std::string& path, const Json& body) const {
  return send("PUT", path, body.dump(), {{"Cookie", "JSESSIONID=" + session_}, {"Content-Type", "application/json"}});
}

Api::Answer Api::send(const std::string& method, const std::string& path, const std::string& body,
                      const std::multimap<std::string, std::string>& headers) const {
  httplib::Client client(host_, port_);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  client.set_tcp_nodelay(true);  // a body written after its headers leaves at once
  httplib::Headers all;
  std::string type = "application/json";
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") {
      // Content-Type goes to httplib as its own argument; leaving it among the headers too could
      // send it twice.
      type = value;
    } else {
      all.emplace(name, value);
    }
  }
  if (method == "GET") return toAnswer(client.Get(path, all));
  if (method == "PUT") return toAnswer(client.Put(path, all, body, type));
  // Any method other than GET and PUT is sent as POST.
  return toAnswer(client.Post(path, all, body, type));
}

}  // namespace quillbank::testing::sandbox_e2e
