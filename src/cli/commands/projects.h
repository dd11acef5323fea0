#pragma once
// `projects list`, `projects use` and `projects create`: each an options record, a builder that
// parses the command line into it and hands it to `run`, and the run function over what it uses.
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"
#include "service/session.h"

namespace quillbank::cli {

struct ProjectsListOptions {};

struct ProjectsUseOptions {
  std::string projectID;  // the argument
};

struct ProjectsCreateOptions {
  std::string name;  // --name
};

std::unique_ptr<Command> newProjectsListCommand(RunWith<ProjectsListOptions> run);
std::unique_ptr<Command> newProjectsUseCommand(RunWith<ProjectsUseOptions> run);
std::unique_ptr<Command> newProjectsCreateCommand(RunWith<ProjectsCreateOptions> run);

void runProjectsList(const platform::Context& ctx, Console& console, service::ProfileSession& session);
// Makes the project current and the default, as --project would for a later command.
void runProjectsUse(const platform::Context& ctx, const ProjectsUseOptions& options, Console& console,
                    service::ProfileSession& session);
void runProjectsCreate(const platform::Context& ctx, const ProjectsCreateOptions& options, Console& console,
                       service::ProfileSession& session);

}  // namespace quillbank::cli
