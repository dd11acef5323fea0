#pragma once
// The invocation's context shared by every command handler: streams, global flag values, the
// loaded profile and service client, and the secrets to redact.
#include <fmt/printf.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/profile.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/secret_list.h"
#include "platform/terminal.h"

namespace quillbank::cli {

class ApiClient;

struct Runner {
  Runner(const platform::Context& context, int inFd, std::ostream& outStream, std::ostream& errStream)
      : ctx(context), in(inFd), reader(inFd), out(outStream), errOut(errStream) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  platform::Context ctx;  // the invocation's context; Ctrl+C cancels it
  int in;                 // standard input
  platform::PromptLineReader reader;
  std::ostream& out;
  std::ostream& errOut;
  int errFd = -1;  // the file descriptor behind errOut; -1 when it is none (a test's string stream)
  std::string profileName = "staging";
  std::string apiURL;
  std::string projectID;
  std::string path;  // profile file; set once the profile is loaded and locked
  bool json = false;
  bool noInput = false;
  bool yes = false;
  Profile profile;
  std::shared_ptr<ApiClient> api;
  std::function<void()> release;
  // Wiped when the invocation ends, however it ends; the trace reads it from other threads.
  platform::SecretList secrets;

  // Terminal interaction.
  bool canPrompt() const;
  template <typename... Args>
  void note(const char* format, const Args&... args) {
    if (json) return;
    if constexpr (sizeof...(Args) == 0) {
      writeNote(format);
    } else {
      writeNote(fmt::sprintf(format, args...));
    }
  }
  std::string input(const std::string& label, const std::string& given, bool secret);
  void confirm(const std::string& question);
  void render(const platform::Json& value);
  std::string choose(const std::string& kind, const std::vector<std::string>& labels,
                     const std::vector<std::string>& ids);
  // Registers a value for redaction from error messages and the HTTP trace (empty values are
  // ignored there); safe while the trace reads the list from the import's workers.
  void addSecret(const std::string& value);

  // Profile store.
  void load();
  void save();
  void authenticated();

 private:
  void writeNote(const std::string& text);
};

// Requires a UUID in one of its four spellings; fails with "%s must be a valid UUID".
void requireID(const std::string& value, const std::string& label);

}  // namespace quillbank::cli
