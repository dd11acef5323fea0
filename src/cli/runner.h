#pragma once
// The invocation's context, created by execute and handed to the command builders: the
// cancellation context, the global flags' values, the secrets to redact, the console and the
// profile session. Commands take from it only the pieces they use.
#include <functional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/setup/store_clients.h"
#include "platform/context.h"
#include "platform/secret_list.h"
#include "service/project_choice.h"
#include "service/session.h"

namespace quillbank::cli {

// What project and app choice work with: `session`, the project ID given (or empty), and the
// person's choice at `console` when no ID names the record.
inline service::Scope choiceScope(service::ProfileSession& session, const std::string& projectID, Console& console) {
  return {session, projectID,
          [&console](const std::string& kind, const std::vector<std::string>& labels,
                     const std::vector<std::string>& ids) { return console.choose(kind, labels, ids); }};
}

struct Runner {
  Runner(const platform::Context& context, int inFd, std::ostream& outStream, std::ostream& errStream)
      : ctx(context),
        console(inFd, outStream, errStream, json, noInput, yes, secretSink()),
        session(profileName, apiURL, secretSink()) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  platform::Context ctx;  // the invocation's context; Ctrl+C cancels it
  // The global flags.
  std::string profileName = "staging";
  std::string apiURL;
  std::string projectID;
  bool json = false;
  bool noInput = false;
  bool yes = false;
  // Wiped when the invocation ends, however it ends; the trace reads it from other threads.
  platform::SecretList secrets;
  Console console;
  service::ProfileSession session;
  // How setup reaches the App Store and Google Play; execute installs the real ones.
  StoreClients stores = defaultStoreClients();

  // Registers a value for redaction from error messages and the HTTP trace (empty values are
  // ignored there); safe while the trace reads the list from the import's workers.
  void addSecret(const std::string& value);
  // addSecret as a value to hand to the pieces that read secrets.
  std::function<void(const std::string&)> secretSink() {
    return [this](const std::string& value) { addSecret(value); };
  }
  // What project and app choice work with: the session, --project and the console's choice.
  service::Scope scope() { return choiceScope(session, projectID, console); }
};

}  // namespace quillbank::cli
