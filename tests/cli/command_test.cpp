// The command tree: a flag's one target, and which flag a name finds from a command.
#include "cli/command.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace quillbank::cli {
namespace {

// A flag is made with its one target; there is no flag without one.
static_assert(!std::is_default_constructible_v<Flag>);

TEST(Command, FlagTakesItsTypeAndDefaultFromItsTarget) {
  std::string name = "staging";
  bool yes = true;
  std::vector<std::string> products = {"a"};
  int parallel = 4;
  Command cmd("tool", "Do things");
  cmd.addString(name, "name", "");
  cmd.addBool(yes, "yes", "");
  cmd.addStringList(products, "product", "");
  cmd.addInt(parallel, "parallel", "");
  auto flags = cmd.localFlags();
  ASSERT_EQ(flags.size(), 5u);  // after the help flag every command has
  EXPECT_EQ(flags[0]->name, "help");
  EXPECT_EQ(flags[0]->help, "help for tool");
  struct Expected {
    Flag::Type type;
    std::string defaultValue;
    bool takesValue;
  } expected[] = {
      {Flag::string, "staging", true},
      {Flag::boolean, "true", false},
      {Flag::stringList, "", true},
      {Flag::integer, "4", true},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(flags[i + 1]->type(), expected[i].type) << flags[i + 1]->name;
    EXPECT_EQ(flags[i + 1]->defaultValue, expected[i].defaultValue) << flags[i + 1]->name;
    EXPECT_EQ(flags[i + 1]->takesValue(), expected[i].takesValue) << flags[i + 1]->name;
  }
}

TEST(Command, NamesFindTheNearestFlag) {
  std::string rootProfile, groupProfile, leafProfile, output;
  Command root("tool", "Do things");
  root.addPersistentString(rootProfile, "profile", "Root's", 'p');
  root.addPersistentString(output, "output", "Output", 'o');
  auto& group = root.add(std::make_unique<Command>("group", "A group"));
  group.addPersistentString(groupProfile, "profile", "Group's", 'p');
  auto& leaf = group.add(std::make_unique<Command>("leaf", "A leaf", ArgRule::noArgs(), [](auto&) {}));
  auto& other = group.add(std::make_unique<Command>("other", "Another leaf", ArgRule::noArgs(), [](auto&) {}));
  leaf.addString(leafProfile, "profile", "Leaf's", 'p');

  EXPECT_EQ(leaf.findFlag("profile")->help, "Leaf's");
  EXPECT_EQ(leaf.findShorthand('p')->help, "Leaf's");
  EXPECT_EQ(other.findFlag("profile")->help, "Group's");
  EXPECT_EQ(other.findShorthand('o')->help, "Output");
  EXPECT_EQ(root.findFlag("profile")->help, "Root's");
  EXPECT_EQ(root.findFlag("leaf"), nullptr);
  EXPECT_EQ(root.findShorthand('x'), nullptr);
  // A group's own persistent flags are local to it and inherited below it.
  EXPECT_EQ(group.localFlags().size(), 2u);
  EXPECT_EQ(other.inheritedFlags().size(), 3u);
  EXPECT_EQ(group.child("leaf"), &leaf);
  EXPECT_EQ(group.child("lea"), nullptr);
}

}  // namespace
}  // namespace quillbank::cli
