#pragma once
// The person at the terminal: prompts, notes, confirmations, choices and results, and the rules of
// --json, --no-input and --yes that govern them.
#include <fmt/printf.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/terminal.h"

namespace quillbank::cli {

// This class is an invocation's standard streams and the interaction that goes through them.
class Console {
 public:
  // Told of each secret typed at a hidden prompt or given for one, at once.
  using SecretSink = std::function<void(const std::string&)>;

  // The switches are the global flags' values, read at each use (the parser sets them later).
  Console(int inFd, std::ostream& outStream, std::ostream& errStream, const bool& json, const bool& noInput,
          const bool& yes, SecretSink addSecret);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int in;  // standard input
  platform::PromptLineReader reader;
  std::ostream& out;
  std::ostream& errOut;
  int errFd = -1;  // the file descriptor behind errOut; -1 when it is none (a test's string stream)

  bool json() const { return json_; }
  // Whether a question can be asked: a terminal on standard input, and neither --json nor --no-input.
  bool canPrompt() const;
  // A progress note on standard error; none under --json.
  template <typename... Args>
  void note(const char* format, const Args&... args) {
    if (json_) return;
    if constexpr (sizeof...(Args) == 0) {
      writeNote(format);
    } else {
      writeNote(fmt::sprintf(format, args...));
    }
  }
  // `given` when it is not empty, else the answer to a prompt labelled `label` (hidden when
  // `secret`); a secret is registered either way.
  std::string input(const std::string& label, const std::string& given, bool secret);
  // Returns when --yes is set or the person answers yes; throws otherwise.
  void confirm(const std::string& question);
  // A result on standard output: indented, or one line under --json.
  void render(const platform::Json& value);
  // The ID the person picks among `ids`, shown by `labels`; one alone is taken without asking.
  std::string choose(const std::string& kind, const std::vector<std::string>& labels,
                     const std::vector<std::string>& ids);

 private:
  void writeNote(const std::string& text);

  const bool& json_;
  const bool& noInput_;
  const bool& yes_;
  SecretSink addSecret_;
};

}  // namespace quillbank::cli
