// `migrate template`: its (empty) options as parsed, the text it prints, and that the command line
// prints it without a profile or the network.
#include "cli/commands/migrate_template.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;

// Pins the CSV that `migrate template` prints and checks the command around it: refusal of extra
// arguments, a failed output stream, and full runs through the command line. The header has 13
// columns and both rows fill the same 13, so the apple row ends in a comma for its empty
// base_plan_id while the google row ends in monthly.
const std::string kExpectedTemplate =
    "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
    "product_set_name,package_id,package_type,position,base_plan_id\n"
    "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_apple,monthly,0,\n"
    "google,pro_monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_google,monthly,1,"
    "monthly\n";

TEST(MigrateTemplateCommand, ParsesItsOptions) {
  std::ostringstream help;
  bool ran = false;
  EXPECT_EQ(errorOf([&] { newMigrateTemplateCommand([&](const auto&) { ran = true; })->execute({}, help); }), "");
  EXPECT_TRUE(ran);
  // FAIL() in the handler makes the test fail if the command runs in spite of the extra argument.
  EXPECT_EQ(errorOf([&] { newMigrateTemplateCommand([](const auto&) { FAIL(); })->execute({"extra"}, help); }),
            "unknown command \"extra\" for \"template\"");
}

TEST(MigrateTemplate, PrintsTheCSVAndReportsAClosedStream) {
  std::ostringstream out;
  runMigrateTemplate(out);
  EXPECT_EQ(out.str(), kExpectedTemplate);

  std::ostringstream closed;
  closed.setstate(std::ios::badbit);
  EXPECT_EQ(errorOf([&] { runMigrateTemplate(closed); }), "write standard output: broken pipe or closed stream");
}

TEST(MigrateTemplate, PrintsTheCSVWithoutProfileOrNetwork) {
  testing::TempDir home;
  std::string config = home.file("never-created");
  ScopedEnvironment configDir("QUILLBANK_CONFIG_DIR", config);
  // The empty string stands for no flag, since `*mode` is then the terminating zero and nothing is
  // appended. With --json the output is still the plain CSV.
  for (const char* mode : {"", "--json"}) {
    std::vector<std::string> args = {"migrate", "template"};
    if (*mode) args.push_back(mode);
    Outcome result = runCli(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kExpectedTemplate);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(testing::fileExists(config));  // no profile, no lock
}

}  // namespace
}  // namespace quillbank::cli
