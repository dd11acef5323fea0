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
  projects->longHelp =
      projects->shortHelp() + "\n\n" +
      "Apps, store setup and catalog imports work in one project of your account. Commands take it from\n"
      "--project, else from the profile's default project, else from a choice at the terminal, and save it as\n"
      "the new default. Choosing another project clears the default app.";

  auto& listCommand = projects->add(std::make_unique<Command>("list", "List accessible projects", ArgRule::noArgs(),
                                                              [&r](const std::vector<std::string>&) { list(r); }));
  listCommand.longHelp =
      "Lists the projects this account can access, with your role in each. Creating apps, setting up stores\n"
      "and importing catalogs need the owner or admin role.";
  listCommand.example = "quillbank projects list\nquillbank projects list --json";

  auto& useCommand =
      projects->add(std::make_unique<Command>("use <project-id>", "Save the default project", ArgRule::exactly(1),
                                              [&r](const std::vector<std::string>& args) { use(r, args[0]); }));
  useCommand.longHelp =
      "Makes the project QuillBank's current project for this session and saves it as the profile's default\n"
      "project, which later commands use without --project. Choosing another project than the saved one\n"
      "clears the default app.";
  useCommand.example = "quillbank projects use 3f6c2a9e-1b7d-4c55-9a0e-2d8f4b6e7c10";

  auto name = std::make_shared<std::string>();
  auto& createCommand =
      projects->add(std::make_unique<Command>("create", "Create and select a project", ArgRule::noArgs(),
                                              [&r, name](const std::vector<std::string>&) { create(r, *name); }));
  createCommand.longHelp =
      "Creates a project named by --name (or asked for at the terminal) and saves it as the default project;\n"
      "the default app is cleared.";
  createCommand.example = "quillbank projects create --name \"Acme Apps\"";
  createCommand.addString(*name, "name", "Project name");
  return projects;
}

}  // namespace quillbank::cli
