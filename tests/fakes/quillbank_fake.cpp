/*
 * Plays the QuillBank service for tests of the command-line client by queueing expected requests
 * on a ScriptedServer, each with a canned JSON answer. The expect helpers all end in expect(),
 * which runs the session header assertions ahead of the caller's own check and returns the fake,
 * so calls chain in request order. The session ID ties the parts together: writeSignedInProfile
 * stores it beside the fake's origin, and checkSessionHeaders demands it back as a cookie. A test
 * therefore writes the profile and queues its expectations before running the client.
 */
#include "fakes/quillbank_fake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes/support.h"

namespace quillbank::testing {

QuillBankFake::QuillBankFake(std::string session) : session_(std::move(session)) {}

QuillBankFake::QuillBankFake(const ServerCertificate& tls, std::string session)
    : server_(tls), session_(std::move(session)) {}

QuillBankFake::Json QuillBankFake::project(const std::string& id, const std::string& name, const std::string& role) {
  return Json{{"id", id}, {"name", name}, {"role", role}};
}

QuillBankFake::Json QuillBankFake::app(const std::string& id, const std::string& name, const std::string& bundleID,
                                       const std::string& packageName) {
  return Json{{"id", id}, {"name", name}, {"appleBundleId", bundleID}, {"googlePackageName", packageName}};
}

FakeResponse QuillBankFake::signedIn(const std::vector<std::string>& cookies, bool verified) {
  FakeResponse response = jsonResponse(verified ? R"({"emailVerified":true,"id":"u1"})" : R"({"emailVerified":false})");
  for (const auto& cookie : cookies) response.headers.emplace_back("Set-Cookie", cookie);
  return response;
}

ScriptedServer::Check QuillBankFake::loginCheck(const std::string& email, const std::string& password) {
  // The strings are captured by value because the check runs only when the request arrives, when
  // the caller's arguments may be gone.
  return [email, password](const FakeRequest& request) {
    EXPECT_EQ(request.header("Cookie"), "");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "QuillBank-CLI");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(request.body), (Json{{"email", email}, {"password", password}}));
  };
}

void QuillBankFake::checkSessionHeaders(const FakeRequest& request) const {
  std::string where = request.method + " " + request.path;
  EXPECT_EQ(request.header("Cookie"), "JSESSIONID=" + session_) << where;
  EXPECT_EQ(request.header("Accept"), "application/json") << where;
  EXPECT_EQ(request.header("User-Agent"), "QuillBank-CLI") << where;
  if (request.body.empty()) {
    EXPECT_EQ(request.header("Content-Type"), "") << where;
  } else {
    EXPECT_EQ(request.header("Content-Type"), "application/json") << where;
    // accept only reports whether the text parses, so a malformed body becomes a test failure
    // naming the request instead of an exception.
    EXPECT_TRUE(Json::accept(request.body)) << where << ": " << request.body;
  }
}

QuillBankFake& QuillBankFake::expect(const std::string& method, const std::string& path, FakeResponse response,
                                     ScriptedServer::Check check) {
  // The stored lambda holds `this`, so the fake must stay at the same address while the server can
  // still receive requests.
  server_.expect(method, path, std::move(response), [this, check](const FakeRequest& request) {
    checkSessionHeaders(request);
    if (check) check(request);
  });
  return *this;
}

QuillBankFake& QuillBankFake::expectProjects(Json projects) {
  return expect("GET", "/dashboard/projects", jsonResponse(Json{{"projects", projects}}.dump()));
}

QuillBankFake& QuillBankFake::expectSelect(const std::string& projectID) {
  return expect("POST", "/dashboard/projects/" + projectID + "/select", jsonResponse("", 204),
                [](const FakeRequest& request) { EXPECT_EQ(request.body, ""); });
}

QuillBankFake& QuillBankFake::expectApps(Json apps) {
  return expect("GET", "/dashboard/apps", jsonResponse(Json{{"apps", apps}}.dump()));
}

QuillBankFake& QuillBankFake::expectSelectProject(Json projects, const std::string& projectID) {
  return expectProjects(std::move(projects)).expectSelect(projectID);
}

QuillBankFake& QuillBankFake::expectResolveApp(Json apps) { return expectSelectProject().expectApps(std::move(apps)); }

void QuillBankFake::writeSignedInProfile(const std::string& configDir, const std::string& name,
                                         const std::string& projectID, const std::string& appID) const {
  // create_directories leaves an existing directory's mode alone and subjects a new one to the
  // umask, so the chmod that follows sets 0700 in both cases.
  std::filesystem::create_directories(configDir);
  ::chmod(configDir.c_str(), 0700);
  Json profile{{"api", origin()}, {"session", session_}, {"email", kEmail}};
  // An empty ID leaves its key out of the profile instead of storing an empty string.
  if (!projectID.empty()) profile["project"] = projectID;
  if (!appID.empty()) profile["app"] = appID;
  writeFile(configDir + "/" + name + ".json", profile.dump(2) + "\n", 0600);
}

std::map<std::string, std::string> QuillBankFake::env(const std::string& configDir,
                                                      std::map<std::string, std::string> extra) {
  // Assigned after the caller's entries, so configDir wins over a QUILLBANK_CONFIG_DIR already in
  // `extra`.
  extra["QUILLBANK_CONFIG_DIR"] = configDir;
  return extra;
}

}  // namespace quillbank::testing
