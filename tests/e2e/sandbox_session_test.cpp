// The CLI's session commands against the sandbox: sign-in, projects and apps, roles, sign-out.
#include <gtest/gtest.h>

#include "e2e/sandbox_support.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

TEST(SandboxSession, SignInCreateProjectAndAppThenSignOut) {
  Sandbox sandbox;
  Cli cli(sandbox);

  // A refused sign-in exits with 1, points the user back to the login command and does not echo
  // the piped password. It runs before signIn, so no saved session can make it pass.
  auto wrong = cli.run({"--api-url", sandbox.origin(), "auth", "login", "--email", kEmail, "--password-stdin"}, {},
                       "not-the-password\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("Sign in again with quillbank auth login."), std::string::npos) << wrong.all();
  EXPECT_EQ(wrong.all().find("not-the-password"), std::string::npos);

  // The later runs name no --api-url: signIn leaves the address and session in this Cli's config
  // directory, and each run reads them from there.
  cli.signIn();
  auto status = cli.run({"--json", "auth", "status"});
  ASSERT_EQ(status.status, 0) << status.all();
  EXPECT_EQ(parse(status.out).value("email", ""), kEmail);

  CreatedApp app = createProjectAndApp(cli);
  // rfind with position 0 tests the start of the string only, so a prefix found further along does
  // not count.
  EXPECT_EQ(app.secretKey.rfind("qbk_sk_", 0), 0u);
  EXPECT_EQ(app.publishableKey.rfind("qbk_pk_", 0), 0u);
  EXPECT_EQ(fileMode(app.keysFile), 0600u);

  auto projects = cli.run({"--json", "projects", "list"});
  ASSERT_EQ(projects.status, 0) << projects.all();
  Json list = parse(projects.out);
  // The size is asserted first because value() throws on the null that list[0] would give for an
  // empty array.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].value("id", ""), app.projectID);
  EXPECT_EQ(list[0].value("role", ""), "owner");

  auto apps = cli.run({"--json", "apps", "list"});
  ASSERT_EQ(apps.status, 0) << apps.all();
  Json appList = parse(apps.out);
  ASSERT_EQ(appList.size(), 1u);
  EXPECT_EQ(appList[0].value("id", ""), app.appID);
  EXPECT_EQ(appList[0].value("appleBundleId", ""), "com.example.demo");

  auto stores = cli.run({"--json", "stores", "status"});
  ASSERT_EQ(stores.status, 0) << stores.all();
  EXPECT_EQ(parse(stores.out), Json::array());

  // The secret never reaches the service's storage in the clear.
  sandbox.stop();
  // Reading waits until the service has stopped, so nothing is still being written. SQLite may
  // hold recent writes in the -wal file alone, so both files are searched.
  EXPECT_EQ(readFile(sandbox.database()).find(app.secretKey), std::string::npos);
  EXPECT_EQ(readFile(sandbox.database() + "-wal").find(app.secretKey), std::string::npos);
  sandbox.restart({});

  // The restart kept the port, so the address saved in the CLI's profile still reaches the service
  // for this call.
  auto logout = cli.run({"--json", "auth", "logout"});
  ASSERT_EQ(logout.status, 0) << logout.all();
  EXPECT_EQ(parse(logout.out).value("status", ""), "signed_out");
}

TEST(SandboxSession, MembersMayReadButNotWrite) {
  const std::string memberEmail = "member@example.com";
  // Both accounts are seeded with the same random password, which is why sandbox.password() signs
  // in either of them.
  Sandbox sandbox({}, {kEmail, memberEmail});
  Cli owner(sandbox);
  owner.signIn();
  CreatedApp app = createProjectAndApp(owner);

  Api ownerAPI(sandbox.origin());
  ASSERT_EQ(ownerAPI.login(kEmail, sandbox.password()).status, 200);
  auto added = ownerAPI.post("/dashboard/projects/" + app.projectID + "/members",
                             Json{{"email", memberEmail}, {"role", "member"}});
  ASSERT_EQ(added.status, 200) << added.raw;

  // A second Cli has its own config directory, so the member's session does not replace the
  // owner's.
  Cli member(sandbox);
  member.signIn(memberEmail);
  auto apps = member.run({"--json", "--project", app.projectID, "apps", "list"});
  ASSERT_EQ(apps.status, 0) << apps.all();
  EXPECT_EQ(parse(apps.out).size(), 1u);
  auto stores = member.run({"--json", "stores", "status", app.appID});
  EXPECT_EQ(stores.status, 0) << stores.all();

  auto create = member.run({"--json", "apps", "create", "--name", "Other", "--bundle-id", "com.example.other",
                            "--keys-out", member.file("keys.json")});
  EXPECT_EQ(create.status, 1);
  EXPECT_NE(create.err.find("requires a project owner or admin"), std::string::npos) << create.all();

  // The service enforces the role too, whatever the client does.
  Api memberAPI(sandbox.origin());
  ASSERT_EQ(memberAPI.login(memberEmail, sandbox.password()).status, 200);
  // The app creation path below carries no project ID, so the session must first select the
  // project the app would belong to.
  ASSERT_EQ(memberAPI.post("/dashboard/projects/" + app.projectID + "/select", Json::object()).status, 204);
  auto refused = memberAPI.post("/dashboard/apps", Json{{"name", "Other"}, {"apple_bundle_id", "com.example.other"}});
  EXPECT_EQ(refused.status, 403) << refused.raw;
  // No digest was fetched for this content, yet 403 is expected: the role decides before the
  // digest matters.
  auto apply = memberAPI.post("/dashboard/apps/" + app.appID + "/catalog-import/apply",
                              Json{{"format", "csv"}, {"content", kTemplateCatalog}, {"expected_digest", "x"}});
  EXPECT_EQ(apply.status, 403) << apply.raw;
  auto promote = memberAPI.post("/dashboard/projects/" + app.projectID + "/members",
                                Json{{"email", memberEmail}, {"role", "admin"}});
  EXPECT_EQ(promote.status, 403) << "only the owner changes roles";

  // Another account sees neither the project nor its app.
  Api stranger(sandbox.origin());
  ASSERT_EQ(stranger.login(memberEmail, sandbox.password()).status, 200);
  auto removed = ownerAPI.post("/dashboard/projects/" + app.projectID + "/members",
                               Json{{"email", "nobody@example.com"}, {"role", "admin"}});
  EXPECT_EQ(removed.status, 404);
  auto otherProject = ownerAPI.post("/dashboard/projects", Json{{"name", "Private"}});
  ASSERT_EQ(otherProject.status, 201);
  // A 404 rather than a 403 means the answer does not confirm to an outsider that the project
  // exists.
  auto select = stranger.post("/dashboard/projects/" + otherProject.body.value("id", "") + "/select", Json::object());
  EXPECT_EQ(select.status, 404);
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
