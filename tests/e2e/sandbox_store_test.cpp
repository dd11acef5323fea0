// Store connections and store products against the sandbox: importing keys with setup, the
// sealed storage of credentials, and the paged products of the store fixture.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/sandbox_support.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

constexpr const char* kIssuer = "69a6de7e-1234-47e3-e053-5b8c7c11a4d1";

// 250 Apple products for every app; two Google products for com.example.demo only.
std::string fixture() {
  Json apple = Json::array();
  // 250 is not a multiple of the page size, so the pages come out as 100, 100 and a short last one
  // of 50.
  for (int i = 0; i < 250; ++i) {
    apple.push_back({{"product_id", "pro.item" + std::to_string(i)},
                     {"display_name", "Item " + std::to_string(i)},
                     {"product_type", "subscription"}});
  }
  // The key is the package name createProjectAndApp gives an app by default, so the app from SetUp
  // gets these two products.
  Json google = {{"com.example.demo",
                  {{{"product_id", "pro_monthly"}, {"product_type", "subscription"}, {"base_plan_ids", {"monthly"}}},
                   {{"product_id", "coins"}, {"product_type", "one_time_product"}}}}};
  return Json{{"apple", apple}, {"google", google}}.dump();
}

class SandboxStore : public ::testing::Test {
 protected:
  // flags() runs while members are still being initialised and writes into fixtureDir_. That works
  // because fixtureDir_ is declared before sandbox_, and members are initialised in declaration
  // order.
  SandboxStore() : sandbox_(flags()) {}

  std::vector<std::string> flags() {
    writeFile(fixtureDir_.file("fixture.json"), fixture());
    return {"--store-fixture", fixtureDir_.file("fixture.json")};
  }

  // The CLI and api_ hold separate sessions, so both sign in. A fatal failure inside signIn
  // returns only from signIn, but GoogleTest then skips the test body.
  void SetUp() override {
    cli_.signIn();
    app_ = createProjectAndApp(cli_);
    ASSERT_EQ(api_.login(kEmail, sandbox_.password()).status, 200);
    // Store paths name the app but no project, so the project is selected for this session up
    // front.
    ASSERT_EQ(api_.post("/dashboard/projects/" + app_.projectID + "/select", Json::object()).status, 204);
  }

  // An empty cursor asks for the first page; later calls pass the nextCursor of the page before.
  Api::Answer page(const std::string& store, const std::string& cursor) const {
    return api_.post("/dashboard/apps/" + app_.appID + "/store-products/" + store, Json{{"cursor", cursor}});
  }

  TempDir fixtureDir_;
  Sandbox sandbox_;
  // cli_ and api_ must stay below sandbox_: api_ reads the origin in its constructor, and that is
  // set only once the service has started.
  Cli cli_{sandbox_};
  CreatedApp app_;
  Api api_{sandbox_.origin()};
};

TEST_F(SandboxStore, SetupImportsAnAppleKeyThatIsSealedAndNeverReturned) {
  std::string pem = keys::p256();
  // No flag gives the key ID, so it has to come from the file name: ABCDE12345 shows up below as
  // ****2345.
  std::string keyFile = cli_.file("SubscriptionKey_ABCDE12345.p8");
  writeFile(keyFile, pem);

  auto saved = cli_.run({"--json", "--yes", "setup", "apple", "--key-file", keyFile, "--issuer-id", kIssuer});
  ASSERT_EQ(saved.status, 0) << saved.all();
  Json document = parse(saved.out);
  EXPECT_EQ(document.value("status", ""), "credential_saved");
  EXPECT_EQ(document["connection"].value("source", ""), "managed");
  EXPECT_EQ(document["connection"].value("accountHint", ""), "key ****2345, issuer ****a4d1");
  EXPECT_EQ(saved.all().find("PRIVATE KEY"), std::string::npos);

  auto status = cli_.run({"--json", "stores", "status"});
  ASSERT_EQ(status.status, 0) << status.all();
  Json connections = parse(status.out);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].value("platform", ""), "apple");
  EXPECT_EQ(connections[0].value("source", ""), "managed");

  // A managed connection is left alone without --rotate.
  auto unchanged = cli_.run({"--json", "--yes", "setup", "apple", "--key-file", keyFile, "--issuer-id", kIssuer});
  ASSERT_EQ(unchanged.status, 0) << unchanged.all();
  EXPECT_EQ(parse(unchanged.out).value("status", ""), "unchanged");

  sandbox_.stop();
  // The needle starts after the first newline, past the generic BEGIN line, and takes 40
  // characters of the key itself.
  std::string keyBody = pem.substr(pem.find('\n') + 1, 40);
  EXPECT_EQ(readFile(sandbox_.database()).find(keyBody), std::string::npos);
  EXPECT_EQ(readFile(sandbox_.database() + "-wal").find(keyBody), std::string::npos);
  // stop() saved standard error before dropping the process, so the log can still be searched
  // here.
  EXPECT_EQ(sandbox_.log().find(keyBody), std::string::npos);
}

TEST_F(SandboxStore, RefusesCredentialsThatAreNotTheStoresKind) {
  std::string path = "/dashboard/apps/" + app_.appID + "/store-connections/apple";
  std::string p256 = keys::p256();
  std::string p384 = keys::p384();
  struct Case {
    std::string name;
    Json body;
  };
  // Each body differs from an acceptable one in a single field, so a 400 can be traced to that
  // field.
  std::vector<Case> cases = {
      {"another curve", {{"issuer_id", kIssuer}, {"key_id", "ABCDE12345"}, {"private_key_pem", p384}}},
      {"not a key", {{"issuer_id", kIssuer}, {"key_id", "ABCDE12345"}, {"private_key_pem", "hello"}}},
      {"bad issuer", {{"issuer_id", "issuer"}, {"key_id", "ABCDE12345"}, {"private_key_pem", p256}}},
      {"bad key ID", {{"issuer_id", kIssuer}, {"key_id", "abc"}, {"private_key_pem", p256}}},
  };
  for (const auto& c : cases) {
    auto answer = api_.put(path, c.body);
    EXPECT_EQ(answer.status, 400) << c.name << ": " << answer.raw;
    EXPECT_EQ(answer.raw.find("PRIVATE KEY"), std::string::npos) << c.name;
  }
  auto google = api_.put("/dashboard/apps/" + app_.appID + "/store-connections/google",
                         Json{{"service_account_json", {{"type", "authorized_user"}}}});
  EXPECT_EQ(google.status, 400) << google.raw;
  // None of the five refused requests may leave a connection behind.
  EXPECT_EQ(api_.get("/dashboard/apps/" + app_.appID + "/store-connections").body["storeConnections"], Json::array());
}

TEST_F(SandboxStore, ServesFixtureProductsInPagesOnceConnected) {
  auto refused = page("apple", "");
  EXPECT_EQ(refused.status, 409) << "no products before the store is connected: " << refused.raw;

  auto put = api_.put("/dashboard/apps/" + app_.appID + "/store-connections/apple",
                      Json{{"issuer_id", kIssuer}, {"key_id", "ABCDE12345"}, {"private_key_pem", keys::p256()}});
  ASSERT_EQ(put.status, 200) << put.raw;

  std::vector<size_t> sizes;
  std::string cursor;
  // The last page has no nextCursor, so value() yields an empty string and the loop ends. The
  // limit of ten pages turns a cursor that never runs out into a failed comparison instead of an
  // endless test.
  do {
    auto answer = page("apple", cursor);
    ASSERT_EQ(answer.status, 200) << answer.raw;
    sizes.push_back(answer.body["products"].size());
    EXPECT_EQ(answer.body["products"][0].value("platform", ""), "apple");
    cursor = answer.body.value("nextCursor", "");
  } while (!cursor.empty() && sizes.size() < 10);
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(page("apple", "bogus").status, 400);

  auto imported = cli_.run({"--json", "--yes", "migrate", "store", "apple", "--apply"});
  ASSERT_EQ(imported.status, 0) << imported.all();
  // The default of -1 keeps a missing count apart from a real zero. All 250 only come in if the
  // import follows the cursor through every page.
  EXPECT_EQ(parse(imported.out)["counts"].value("create", -1), 250);
}

TEST_F(SandboxStore, ConnectsGooglePlayWithAServiceAccountFile) {
  Json keyFile = {{"type", "service_account"},
                  {"project_id", "demo-project"},
                  {"private_key_id", "0123456789abcdef"},
                  {"private_key", keys::rsa()},
                  {"client_email", "quillbank@demo-project.iam.gserviceaccount.com"},
                  {"token_uri", "https://oauth2.googleapis.com/token"}};
  std::string path = cli_.file("service-account.json");
  writeFile(path, keyFile.dump());
  auto saved = cli_.run({"--json", "--yes", "setup", "google", "--service-account", path});
  ASSERT_EQ(saved.status, 0) << saved.all();
  // The hint keeps the first two characters of the account name and the whole domain: quillbank
  // becomes qu***.
  EXPECT_EQ(parse(saved.out)["connection"].value("accountHint", ""), "qu***@demo-project.iam.gserviceaccount.com");

  auto products = page("google", "");
  ASSERT_EQ(products.status, 200) << products.raw;
  ASSERT_EQ(products.body["products"].size(), 2u);
  EXPECT_EQ(products.body["products"][0]["base_plan_ids"], Json::array({"monthly"}));
  EXPECT_FALSE(products.body.contains("nextCursor"));
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
