#pragma once
// `migrate store`: the products-only catalog of an app's connected store, handed to the shared
// catalog import.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct MigrateStoreOptions {
  std::string store;                  // the first argument: "apple" or "google", checked by the builder
  std::string appID;                  // the optional second argument
  bool apply = false;                 // --apply
  std::vector<std::string> products;  // --product, its comma-separated values one by one
};

std::unique_ptr<Command> newMigrateStoreCommand(RunWith<MigrateStoreOptions> run);

// Resolves an app with an identity in the store, has the service read its products and previews
// (or with --apply imports) them.
void runMigrateStore(const platform::Context& ctx, const MigrateStoreOptions& options, Console& console,
                     const service::Scope& scope);

}  // namespace quillbank::cli
