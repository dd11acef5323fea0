#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> projectsCommand(Runner& r) {
  auto projects = std::make_unique<Command>("projects", "List, create, and choose a QuillBank project");
  projects->add(std::make_unique<Command>("list", "List accessible projects", ArgRule::noArgs(),
                                          [&r](const std::vector<std::string>&) { notAvailableYet("projects list"); }));
  projects->add(std::make_unique<Command>("use <project-id>", "Save the default project", ArgRule::exactly(1),
                                          [&r](const std::vector<std::string>&) { notAvailableYet("projects use"); }));
  auto name = std::make_shared<std::string>();
  auto& create = projects->add(std::make_unique<Command>(
      "create", "Create and select a project", ArgRule::noArgs(),
      [&r, name](const std::vector<std::string>&) { notAvailableYet("projects create"); }));
  create.addString(*name, "name", "Project name");
  return projects;
}

}  // namespace quillbank::cli
