#pragma once
// The `setup apple` and `setup google` run: resolve the app, leave a managed connection alone,
// plan, obtain the credential (import or create) and save it to QuillBank.
#include "cli/console.h"
#include "cli/setup/setup_options.h"
#include "cli/setup/store_clients.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

// Works in `scope` (its session saves the connection), asks and shows at `console`, reaches the
// stores through `stores`, and registers each credential with `addSecret` before it is uploaded.
void runSetup(const platform::Context& ctx, const SetupOptions& options, Console& console, const service::Scope& scope,
              const StoreClients& stores, const Console::SecretSink& addSecret);

}  // namespace quillbank::cli
