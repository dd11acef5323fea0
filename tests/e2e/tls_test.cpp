// Real TLS between the binary and the fakes: a certificate authority made by the test is trusted
// only through SSL_CERT_FILE, CURL_CA_BUNDLE or SSL_CERT_DIR, and a server the binary cannot verify
// (unknown authority, another host name, expired) never receives a request.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/quillbank_fake.h"
#include "fakes/revenuecat_fake.h"
#include "fakes/support.h"
#include "fakes/test_ca.h"

namespace quillbank::testing {
namespace {

using Fake = QuillBankFake;
using Env = std::map<std::string, std::string>;

// Checks which certificates the binary accepts, by running it against HTTPS fakes whose
// certificates come from an authority made in the test. TlsSetup holds that authority and its PEM
// file, and its helper starts a new fake for each certificate and environment. Success is judged
// by the listed project, and refusal by this one message together with an empty request log. The
// last test applies the same idea to RevenueCat, with trust as the only difference between its two
// runs.
const char* kUnreachable = "Error: could not reach QuillBank. Check your network and the profile's API URL\n";

// The binary signed in to a QuillBank fake that serves HTTPS with `certificate`.
struct TlsSetup {
  // The authority and the directory must stay declared before caFile, whose initializer uses both,
  // because members are initialized in declaration order.
  TestCA ca;
  TempDir files;
  std::string caFile = ca.writePEM(files.file("ca.pem"));

  // Each call has its own config directory and fake, so rows share only the authority. The profile
  // is signed in even when no request is expected, so a missing sign-in cannot be the reason for
  // the silence.
  RunResult listProjects(const ServerCertificate& certificate, Env env, bool expectRequest) {
    TempDir config;
    Fake fake(certificate);
    fake.writeSignedInProfile(config.path());
    if (expectRequest) fake.expectProjects();
    auto result = runWithConfig(config.path(), {"projects", "list", "--api-url", fake.origin()}, std::move(env));
    // Checked apart from the exit status, because a run can fail and still have sent its request,
    // session included.
    if (!expectRequest) {
      EXPECT_TRUE(fake.server().received().empty()) << "a request reached the server";
    }
    fake.verify();
    return result;
  }
};

TEST(Tls, TrustedThroughTheEnvironment) {
  TlsSetup s;
  std::string hashed = s.files.file("certs");
  ::mkdir(hashed.c_str(), 0700);
  s.ca.writeHashedDirectory(hashed);
  // In the third row SSL_CERT_FILE names a file that does not exist, so the run can succeed only
  // if CURL_CA_BUNDLE is used first. The fourth row turns this round: an empty CURL_CA_BUNDLE must
  // not hide a good SSL_CERT_FILE.
  const std::pair<const char*, Env> cases[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", s.caFile}}},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", s.caFile}}},
      {"CURL_CA_BUNDLE before SSL_CERT_FILE", {{"CURL_CA_BUNDLE", s.caFile}, {"SSL_CERT_FILE", "/nonexistent.pem"}}},
      {"an empty CURL_CA_BUNDLE is ignored", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", s.caFile}}},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", hashed}}},
  };
  auto certificate = s.ca.issue();
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    auto result = s.listProjects(certificate, env, true);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(Fake::kProjectID), std::string::npos) << result.out;
  }
}

TEST(Tls, UnverifiedServersGetNoRequest) {
  TlsSetup s;
  TestCA stranger("Stranger CA");
  std::string strangerFile = stranger.writePEM(s.files.file("stranger.pem"));
  // The first three rows use a proper certificate from an authority that the environment does not
  // name. The last two trust the right authority, so the host name or the dates alone must cause
  // the refusal.
  struct Case {
    const char* name;
    ServerCertificate certificate;
    Env env;
  } cases[] = {
      {"authority not trusted", s.ca.issue(), {}},
      {"another authority trusted", s.ca.issue(), {{"SSL_CERT_FILE", strangerFile}}},
      {"empty variables trust nothing new", s.ca.issue(), {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}},
      {"another host", s.ca.issue("DNS:example.invalid"), {{"SSL_CERT_FILE", s.caFile}}},
      {"expired", s.ca.issue("IP:127.0.0.1", -7200, -3600), {{"SSL_CERT_FILE", s.caFile}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = s.listProjects(c.certificate, c.env, false);
    EXPECT_EQ(result.status, 1);
    // The whole of stderr is compared, so every row must give the same text, whatever the reason
    // for the refusal.
    EXPECT_EQ(result.err, kUnreachable);
  }
}

TEST(Tls, RevenueCatOverHttps) {
  const char* key = "sk_tls_8pQ2wE5r";
  TlsSetup s;
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    TempDir config;
    // This fake gets no certificate, so the TLS outcome under test is RevenueCat's alone.
    Fake quillbank;
    quillbank.writeSignedInProfile(config.path());
    RevenueCatFake revenuecat(s.ca.issue(), key);
    revenuecat.addProject("proj1", "Demo");
    quillbank.expectResolveApp();
    RunOptions options;
    options.args = {"migrate", "revenuecat", Fake::kAppID, "--source-project", "proj1"};
    options.env = Fake::env(
        config.path(), {{"QUILLBANK_REVENUECAT_API_KEY", key}, {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}});
    // The only difference between the two runs. Without it the certificate comes from an authority
    // the binary does not know.
    if (trusted) options.env["SSL_CERT_FILE"] = s.caFile;
    auto result = run(options);
    // Both runs fail, so the status cannot tell them apart; the request count and the error text
    // do.
    EXPECT_EQ(result.status, 1);
    std::string error = result.err.substr(result.err.rfind("Error:"));
    if (trusted) {
      // RevenueCat answered over TLS: the project has no apps, which the export reports.
      EXPECT_GT(revenuecat.requestCount(), 0u);
      EXPECT_EQ(error.find("could not reach"), std::string::npos) << error;
    } else {
      EXPECT_EQ(revenuecat.requestCount(), 0u);
      EXPECT_EQ(error, "Error: could not reach RevenueCat\n");
    }
    quillbank.verify();
  }
}

}  // namespace
}  // namespace quillbank::testing
