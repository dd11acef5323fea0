/*
 * Builds the `projects` group with its list, use and create commands, and holds the functions that
 * carry them out. Each builder turns arguments and flags into an options record and calls the
 * function it was given, which keeps parsing apart from the work. The run functions share the
 * profile session: `use` and `create` change the default project through it, while `list` only
 * reads with its API client.
 */
#include "cli/commands/projects.h"

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "service/endpoints.h"

namespace quillbank::cli {

using platform::Json;

std::unique_ptr<Command> newProjectsListCommand(RunWith<ProjectsListOptions> run) {
  auto cmd = std::make_unique<Command>("list", "List accessible projects", ArgRule::noArgs(),
                                       [run](const std::vector<std::string>&) { run({}); });
  cmd->longHelp =
      "Lists the projects this account can access, with your role in each. Creating apps, setting up stores\n"
      "and importing catalogs need the owner or admin role.";
  cmd->example = "quillbank projects list\nquillbank projects list --json";
  return cmd;
}

std::unique_ptr<Command> newProjectsUseCommand(RunWith<ProjectsUseOptions> run) {
  // The exact count is enforced by the argument rule, so args[0] exists whenever the callback
  // runs.
  auto cmd = std::make_unique<Command>("use <project-id>", "Save the default project", ArgRule::exactly(1),
                                       [run](const std::vector<std::string>& args) { run({.projectID = args[0]}); });
  cmd->longHelp =
      "Makes the project QuillBank's current project for this session and saves it as the profile's default\n"
      "project, which later commands use without --project. Choosing another project than the saved one\n"
      "clears the default app.";
  cmd->example = "quillbank projects use 3f6c2a9e-1b7d-4c55-9a0e-2d8f4b6e7c10";
  return cmd;
}

std::unique_ptr<Command> newProjectsCreateCommand(RunWith<ProjectsCreateOptions> run) {
  // Held by the callback as well, because --name is written into it after this builder has
  // returned.
  auto options = std::make_shared<ProjectsCreateOptions>();
  auto cmd = std::make_unique<Command>("create", "Create and select a project", ArgRule::noArgs(),
                                       [run, options](const std::vector<std::string>&) { run(*options); });
  cmd->longHelp =
      "Creates a project named by --name (or asked for at the terminal) and saves it as the default project;\n"
      "the default app is cleared.";
  cmd->example = "quillbank projects create --name \"Acme Apps\"";
  cmd->addString(options->name, "name", "Project name");
  return cmd;
}

void runProjectsList(const platform::Context& ctx, Console& console, service::ProfileSession& session) {
  // Comes before the session's API client is used for the listing.
  session.authenticated();
  console.render(Json(service::listProjects(ctx, session.api())));
}

void runProjectsUse(const platform::Context& ctx, const ProjectsUseOptions& options, Console& console,
                    service::ProfileSession& session) {
  // The argument enters the scope where the ID from --project would otherwise stand, so both ways
  // of naming a project share the same selection code.
  service::selectProject(ctx, choiceScope(session, options.projectID, console), false);
  // Printed only after the selection has returned; when it throws, no project is reported as
  // chosen.
  console.render(Json{{"project", options.projectID}});
}

void runProjectsCreate(const platform::Context& ctx, const ProjectsCreateOptions& options, Console& console,
                       service::ProfileSession& session) {
  // Sign-in is dealt with before the name is asked for, so nobody types a name for a request that
  // cannot be made.
  session.authenticated();
  std::string name = console.input("Project name", options.name, false);
  // The service creates the project before the profile is touched, so a failed creation leaves the
  // saved defaults as they were.
  service::Project project = service::createProject(ctx, session.api(), name);
  session.profile().project = project.id;
  // The default app belonged to the previous project. It is cleared before the single save, so the
  // new project and the empty app are stored together.
  session.profile().app.clear();
  session.save();
  console.render(Json(project));
}

std::unique_ptr<Command> projectsCommand(Runner& r) {
  auto projects = std::make_unique<Command>("projects", "List, create, and choose a QuillBank project");
  projects->longHelp =
      "Apps, store setup and catalog imports work in one project of your account. Commands take it from\n"
      "--project, else from the profile's default project, else from a choice at the terminal, and save it as\n"
      "the new default. Choosing another project clears the default app.";
  // The callbacks hold the runner by reference, so it must outlive this command tree.
  projects->add(newProjectsListCommand([&r](const auto&) { runProjectsList(r.ctx, r.console, r.session); }));
  projects->add(
      newProjectsUseCommand([&r](const auto& options) { runProjectsUse(r.ctx, options, r.console, r.session); }));
  projects->add(
      newProjectsCreateCommand([&r](const auto& options) { runProjectsCreate(r.ctx, options, r.console, r.session); }));
  return projects;
}

}  // namespace quillbank::cli
