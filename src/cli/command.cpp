/*
 * Builds a tree of commands and runs one command line against it. Each flag holds a reference to a
 * variable, so that variable must outlive the command, and its value at registration becomes the
 * default shown in help. execute parses from the node it is called on, then works on the command
 * the parser chose: help first, then the version, then a group's own help, and last the argument
 * check and the handler.
 */
#include "cli/command.h"

#include "cli/help.h"
#include "cli/parser.h"

namespace quillbank::cli {

namespace {

// The default as help shows it: a string's value, a boolean's word, an int's digits, and nothing
// for a list, whose default help never shows.
struct DefaultText {
  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(const std::vector<std::string>&) const { return ""; }
  std::string operator()(int value) const { return std::to_string(value); }
};

}  // namespace

Flag::Flag(std::string name, char shorthand, Target target, std::string help)
    : name(std::move(name)), shorthand(shorthand), target(target), help(std::move(help)) {
  // The default is a snapshot, so a target must hold its default before the flag is added; later
  // changes do not show in help.
  defaultValue = std::visit([](auto ref) { return DefaultText{}(ref.get()); }, target);
}

Command::Command(std::string use, std::string shortHelp, ArgRule args, Handler handler)
    : use_(std::move(use)), short_(std::move(shortHelp)), args_(args), handler_(std::move(handler)) {
  // The flag refers to this object's own help_, so a command must stay at its address once built.
  addFlag(flags_, "help", std::ref(help_), "", 'h');
}

Command& Command::add(std::unique_ptr<Command> child) {
  // The parent owns the child and the child points back without owning, so the parent must not
  // move either. The returned reference survives later additions because each child has its own
  // allocation.
  child->parent_ = this;
  for (auto& f : child->flags_) {
    if (f.name == "help") f.help = "help for " + child->name();
  }
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::description() const {
  if (longHelp.empty()) return short_;
  if (!summaryInDescription || longHelp.starts_with(short_)) return longHelp;
  return short_ + "\n\n" + longHelp;
}

// The name is the first word of the use text: "store <apple|google> [app-id]" gives "store".
// Without a space the whole text is the name.
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Flag& Command::addFlag(std::vector<Flag>& into, const std::string& name, Flag::Target target, const std::string& help,
                       char shorthand) {
  into.emplace_back(name, shorthand, target, help.empty() && name == "help" ? "help for " + this->name() : help);
  // Adding another flag to the same list may reallocate it, which invalidates this reference and
  // the pointers the lookup and listing methods return.
  return into.back();
}

void Command::addString(std::string& target, const std::string& name, const std::string& help, char shorthand) {
  addFlag(flags_, name, std::ref(target), help, shorthand);
}

void Command::addBool(bool& target, const std::string& name, const std::string& help, char shorthand) {
  addFlag(flags_, name, std::ref(target), help, shorthand);
}

void Command::addStringList(std::vector<std::string>& target, const std::string& name, const std::string& help) {
  addFlag(flags_, name, std::ref(target), help, 0);
}

void Command::addInt(int& target, const std::string& name, const std::string& help) {
  addFlag(flags_, name, std::ref(target), help, 0);
}

void Command::addPersistentString(std::string& target, const std::string& name, const std::string& help,
                                  char shorthand) {
  addFlag(persistentFlags_, name, std::ref(target), help, shorthand);
}

void Command::addPersistentBool(bool& target, const std::string& name, const std::string& help, char shorthand) {
  addFlag(persistentFlags_, name, std::ref(target), help, shorthand);
}

Command* Command::child(const std::string& name) const {
  for (auto& c : children_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

Flag* Command::findFlag(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  // The walk starts at this command and climbs, so the nearest definition wins. An ancestor's
  // local flags are not searched.
  for (Command* c = this; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_) {
      if (f.name == name) return &f;
    }
  }
  return nullptr;
}

// Flags without a shorthand store 0, so callers must pass a real character; 0 would match the
// first such flag.
Flag* Command::findShorthand(char shorthand) {
  for (auto& f : flags_) {
    if (f.shorthand == shorthand) return &f;
  }
  for (Command* c = this; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_) {
      if (f.shorthand == shorthand) return &f;
    }
  }
  return nullptr;
}

std::vector<const Flag*> Command::localFlags() const {
  std::vector<const Flag*> out;
  for (auto& f : flags_) out.push_back(&f);
  for (auto& f : persistentFlags_) out.push_back(&f);
  return out;
}

std::vector<const Flag*> Command::persistentFlags() const {
  std::vector<const Flag*> out;
  for (auto& f : persistentFlags_) out.push_back(&f);
  return out;
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> out;
  for (Command* c = parent_; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_) out.push_back(&f);
  }
  return out;
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use_ : use_;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::help() const { return helpText(*this); }

void Command::execute(const std::vector<std::string>& arguments, std::ostream& out) {
  // The version flag has to exist before parsing. The lookup keeps a second call from adding it
  // twice and leaves a version flag defined by the caller in place.
  if (!parent_ && !version.empty() && !findFlag("version")) {
    addBool(showVersion_, "version", "version for " + name(), 'v');
  }
  CommandLine line = parseCommandLine(*this, arguments);
  Command& cmd = *line.command;
  if (cmd.help_) {
    out << cmd.help();
    return;
  }
  if (showVersion_ && &cmd == this) {
    out << name() << " version " << version << "\n";
    return;
  }
  // A group has no handler, so a leftover word is reported as an unknown subcommand instead of
  // being checked against the argument rule.
  if (!cmd.runnable()) {
    if (!line.args.empty()) throw unknownCommand(cmd, line.args[0]);
    out << cmd.help();
    return;
  }
  checkArgs(cmd, line.args);
  cmd.handler_(line.args);
}

void forEachVisible(const Command& cmd, const std::function<void(const Command&)>& visit) {
  // Returning before the children are visited hides the whole subtree, including children not
  // marked hidden themselves.
  if (cmd.hidden) return;
  visit(cmd);
  for (auto& c : cmd.children()) forEachVisible(*c, visit);
}

}  // namespace quillbank::cli
