#pragma once
// The command tree: nested commands, their flags and argument rules, built by each command file and
// read by the parser (cli/parser.h), the help (cli/help.h), the manual pages and completion. The
// behaviour follows the Go service CLIs our users know: inherited (persistent) flags usable before
// or after the subcommand, `--flag=value`, shorthand flags, list flags that accumulate.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quillbank::cli {

// How many positional arguments a command takes.
struct ArgRule {
  enum Kind { none, exact, atMost, between, anyNumber };
  Kind kind = none;
  int min = 0;
  int max = 0;

  static ArgRule noArgs() { return {none, 0, 0}; }
  static ArgRule exactly(int n) { return {exact, n, n}; }
  static ArgRule atMostN(int n) { return {atMost, 0, n}; }
  static ArgRule range(int lo, int hi) { return {between, lo, hi}; }
  static ArgRule any() { return {anyNumber, 0, 0}; }
};

// One flag and the variable it sets. The target is one reference of one of four kinds, so a flag
// always sets exactly one variable, and its kind is the flag's type.
struct Flag {
  using Target = std::variant<std::reference_wrapper<std::string>, std::reference_wrapper<bool>,
                              std::reference_wrapper<std::vector<std::string>>, std::reference_wrapper<int>>;
  // In the order of Target's alternatives.
  enum Type { string, boolean, stringList, integer };

  Flag(std::string name, char shorthand, Target target, std::string help);

  Type type() const { return static_cast<Type>(target.index()); }
  // Whether the flag reads a value (--name value); a boolean is set by its name alone.
  bool takesValue() const { return type() != boolean; }

  std::string name;
  char shorthand = 0;
  Target target;
  std::string help;
  std::string defaultValue;  // the target's value when the flag was added, as shown in help
  bool changed = false;      // set on the command line
};

// An environment variable a command reads, listed in its help and manual page.
struct EnvironmentVariable {
  std::string name;
  std::string use;
};

// This class is one node of the command tree; leaves have a handler, groups print their help.
class Command {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args)>;

  Command(std::string use, std::string shortHelp, ArgRule args = ArgRule::noArgs(), Handler handler = nullptr);

  // The teaching text of help and the manual page, shown after the summary (see description()).
  std::string longHelp;
  // Whether description() opens with the summary; off for the root, whose long help is its whole
  // description, and for the parser's own commands, whose long texts restate their summaries.
  bool summaryInDescription = true;
  std::string version;  // root only: enables --version/-v
  std::string example;  // command lines shown under "Examples:" in help and in the manual page
  // Variables this command reads; the root's are read by every command that uses a profile.
  std::vector<EnvironmentVariable> environment;
  bool hidden = false;  // left out of help, suggestions, completion and manual pages

  Command& add(std::unique_ptr<Command> child);

  // Local flags; the target's current value is the default.
  void addString(std::string& target, const std::string& name, const std::string& help, char shorthand = 0);
  void addBool(bool& target, const std::string& name, const std::string& help, char shorthand = 0);
  void addStringList(std::vector<std::string>& target, const std::string& name, const std::string& help);
  void addInt(int& target, const std::string& name, const std::string& help);
  // Flags inherited by every descendant.
  void addPersistentString(std::string& target, const std::string& name, const std::string& help, char shorthand = 0);
  void addPersistentBool(bool& target, const std::string& name, const std::string& help, char shorthand = 0);

  // Parses `args` (without the program name), then runs the chosen handler or prints help to
  // `out`. Throws platform::Error with the parser's or the handler's message.
  void execute(const std::vector<std::string>& args, std::ostream& out);

  std::string name() const;
  const std::string& shortHelp() const { return short_; }
  // What help and the manual page describe the command with: the summary as its own paragraph, so
  // that the help starts as its parent's command list announced it, then the long help.
  std::string description() const;
  std::string commandPath() const;
  std::string help() const;
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* parent() const { return parent_; }
  bool runnable() const { return static_cast<bool>(handler_); }
  const ArgRule& argRule() const { return args_; }
  // Local and own persistent flags, then the inherited ones.
  std::vector<const Flag*> localFlags() const;
  std::vector<const Flag*> inheritedFlags() const;
  // Own persistent flags alone: those the descendants inherit.
  std::vector<const Flag*> persistentFlags() const;
  // "quillbank migrate store <apple|google> [app-id] [flags]"
  std::string useLine() const;

  // The child named `name`, hidden or not; null when there is none.
  Command* child(const std::string& name) const;
  // The flag this command accepts as --`name` (or -`shorthand`): its own, else a persistent one of
  // itself or an ancestor, the nearest first; null when there is none.
  Flag* findFlag(const std::string& name);
  Flag* findShorthand(char shorthand);

 private:
  Flag& addFlag(std::vector<Flag>& into, const std::string& name, Flag::Target target, const std::string& help,
                char shorthand);

  std::string use_;
  std::string short_;
  ArgRule args_;
  Handler handler_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
  std::vector<Flag> persistentFlags_;
  bool help_ = false;
  bool showVersion_ = false;
};

// What a command does with its parsed options: the real run over the invocation's pieces, or in a
// test whatever checks them.
template <typename Options>
using RunWith = std::function<void(const Options&)>;

// Visits `cmd` and its descendants depth-first in their order, skipping hidden commands.
void forEachVisible(const Command& cmd, const std::function<void(const Command&)>& visit);

}  // namespace quillbank::cli
