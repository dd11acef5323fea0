// The projects commands: their options as parsed, and their runs against the scripted service.
#include "cli/commands/projects.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;
using testing::QuillBankFake;
using testing::TempDir;

// Checks the projects commands at two levels: the parsers alone, with handlers that either capture
// the options or fail the test when called, and the run functions against a fake service with a
// signed-in profile in a temporary directory. A run test writes the profile and scripts the
// request first, then builds the InProcess on the same directory, runs, and compares the output or
// the saved profile.
TEST(ProjectsCommands, ParseTheirOptions) {
  std::ostringstream help;
  ProjectsUseOptions use;
  EXPECT_EQ(errorOf([&] { newProjectsUseCommand([&](const auto& o) { use = o; })->execute({"p-1"}, help); }), "");
  EXPECT_EQ(use.projectID, "p-1");
  EXPECT_EQ(errorOf([&] { newProjectsUseCommand([](const auto&) { FAIL(); })->execute({}, help); }),
            "accepts 1 arg(s), received 0");

  ProjectsCreateOptions create;
  EXPECT_EQ(errorOf([&] {
              newProjectsCreateCommand([&](const auto& o) { create = o; })->execute({"--name", "Acme Apps"}, help);
            }),
            "");
  EXPECT_EQ(create.name, "Acme Apps");
  EXPECT_EQ(errorOf([&] { newProjectsCreateCommand([](const auto&) { FAIL(); })->execute({"--name"}, help); }),
            "flag needs an argument: --name");
  EXPECT_EQ(errorOf([&] { newProjectsListCommand([](const auto&) { FAIL(); })->execute({"extra"}, help); }),
            "unknown command \"extra\" for \"list\"");
}

TEST(ProjectsCommands, ListRendersTheServiceRecords) {
  TempDir config;
  QuillBankFake fake;
  fake.writeSignedInProfile(config.path());
  fake.expect("GET", "/dashboard/projects",
              testing::jsonResponse(
                  R"({"projects":[{"role":"admin","name":"A <b> & c","id":"p1","extra":true},{"id":"p2"}]})"));
  InProcess run(config.path());
  run.runner->json = true;
  runProjectsList(run.context, run.runner->console, run.runner->session);
  EXPECT_EQ(run.out.str(),
            R"([{"id":"p1","name":"A \u003cb\u003e \u0026 c","role":"admin"},{"id":"p2","name":"","role":""}])"
            "\n");
  fake.verify();
}

TEST(ProjectsCommands, CreateSavesTheNewProjectAndClearsTheDefaultApp) {
  TempDir config;
  QuillBankFake fake;
  // The profile starts with both a project and an app, so the later check that `app` is gone shows
  // a removal and not a value that was never there.
  fake.writeSignedInProfile(config.path(), "staging", QuillBankFake::kProjectID, QuillBankFake::kAppID);
  fake.expect("POST", "/dashboard/projects",
              testing::jsonResponse(R"({"id":"7e3a1c90-4b2d-4c8e-a1f0-9d8c7b6a5e42","name":"Acme","role":"owner"})"),
              [](const testing::FakeRequest& request) { EXPECT_EQ(request.body, R"({"name":"Acme"})"); });
  InProcess run(config.path());
  runProjectsCreate(run.context, {.name = "Acme"}, run.runner->console, run.runner->session);
  auto saved = nlohmann::json::parse(testing::readFile(config.file("staging.json")));
  EXPECT_EQ(saved["project"], "7e3a1c90-4b2d-4c8e-a1f0-9d8c7b6a5e42");
  EXPECT_FALSE(saved.contains("app"));
  fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
