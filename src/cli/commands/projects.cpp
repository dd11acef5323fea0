#include "cli/commands/commands.h"
#include "cli/endpoints.h"
#include "cli/project_choice.h"

namespace quillbank::cli {

using platform::Json;

namespace {

void list(Runner& r) {
  r.authenticated();
  r.render(Json(listProjects(r.ctx, *r.api)));
}

void use(Runner& r, const std::string& projectID) {
  r.projectID = projectID;
  selectProject(r, r.ctx, false);
  r.render(Json{{"project", projectID}});
}

void create(Runner& r, const std::string& nameFlag) {
  r.authenticated();
  std::string name = r.input("Project name", nameFlag, false);
  Project project = createProject(r.ctx, *r.api, name);
  r.profile.project = project.id;
  r.profile.app.clear();
  r.save();
  r.render(Json(project));
}

}  // namespace

std::unique_ptr<Command> projectsCommand(Runner& r) {
  auto projects = std::make_unique<Command>("projects", "List, create, and choose a QuillBank project");
  projects->add(std::make_unique<Command>("list", "List accessible projects", ArgRule::noArgs(),
                                          [&r](const std::vector<std::string>&) { list(r); }));
  projects->add(std::make_unique<Command>("use <project-id>", "Save the default project", ArgRule::exactly(1),
                                          [&r](const std::vector<std::string>& args) { use(r, args[0]); }));
  auto name = std::make_shared<std::string>();
  auto& createCommand =
      projects->add(std::make_unique<Command>("create", "Create and select a project", ArgRule::noArgs(),
                                              [&r, name](const std::vector<std::string>&) { create(r, *name); }));
  createCommand.addString(*name, "name", "Project name");
  return projects;
}

}  // namespace quillbank::cli
