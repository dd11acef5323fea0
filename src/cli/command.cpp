#include "cli/command.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;
using platform::quote;

Command::Command(std::string use, std::string shortHelp, ArgRule args, Handler handler)
    : use_(std::move(use)), short_(std::move(shortHelp)), args_(args), handler_(std::move(handler)) {
  Flag& help = makeFlag(flags_, Flag::boolean, "help", "", 'h');
  help.boolTarget = &help_;
}

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  for (auto& f : child->flags_) {
    if (f.name == "help") f.help = "help for " + child->name();
  }
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Flag& Command::makeFlag(std::vector<Flag>& into, Flag::Type type, const std::string& name, const std::string& help,
                        char shorthand) {
  Flag flag;
  flag.name = name;
  flag.type = type;
  flag.help = help.empty() && name == "help" ? "help for " + this->name() : help;
  flag.shorthand = shorthand;
  into.push_back(flag);
  return into.back();
}

void Command::addString(std::string& target, const std::string& name, const std::string& help, char shorthand) {
  Flag& f = makeFlag(flags_, Flag::string, name, help, shorthand);
  f.stringTarget = &target;
  f.defaultValue = target;
}

void Command::addBool(bool& target, const std::string& name, const std::string& help, char shorthand) {
  Flag& f = makeFlag(flags_, Flag::boolean, name, help, shorthand);
  f.boolTarget = &target;
  f.defaultValue = target ? "true" : "false";
}

void Command::addStringList(std::vector<std::string>& target, const std::string& name, const std::string& help) {
  Flag& f = makeFlag(flags_, Flag::stringList, name, help, 0);
  f.listTarget = &target;
}

void Command::addInt(int& target, const std::string& name, const std::string& help) {
  Flag& f = makeFlag(flags_, Flag::integer, name, help, 0);
  f.intTarget = &target;
  f.defaultValue = std::to_string(target);
}

void Command::addPersistentString(std::string& target, const std::string& name, const std::string& help,
                                  char shorthand) {
  Flag& f = makeFlag(persistentFlags_, Flag::string, name, help, shorthand);
  f.stringTarget = &target;
  f.defaultValue = target;
}

void Command::addPersistentBool(bool& target, const std::string& name, const std::string& help, char shorthand) {
  Flag& f = makeFlag(persistentFlags_, Flag::boolean, name, help, shorthand);
  f.boolTarget = &target;
  f.defaultValue = target ? "true" : "false";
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
  for (Command* c = this; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_) {
      if (f.name == name) return &f;
    }
  }
  return nullptr;
}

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

void forEachVisible(const Command& cmd, const std::function<void(const Command&)>& visit) {
  if (cmd.hidden) return;
  visit(cmd);
  for (auto& c : cmd.children()) forEachVisible(*c, visit);
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> out;
  for (Command* c = parent_; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_) out.push_back(&f);
  }
  return out;
}

namespace {

std::string displayName(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

// A decimal integer with an optional sign: nothing when it was read, else what is wrong with it.
// As in the parser our users know, a value is out of range only beyond 64 bits; one that does not
// fit an int is kept at the nearest end, where the command's own range check refuses it.
const char* parseInt(const std::string& value, int& out) {
  size_t start = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
  if (start == value.size()) return "not a whole number";
  bool negative = value[0] == '-';
  unsigned long long magnitude = 0;
  bool tooLarge = false;
  for (size_t i = start; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return "not a whole number";
    tooLarge = tooLarge || magnitude > (std::numeric_limits<unsigned long long>::max() - 9) / 10;
    if (!tooLarge) magnitude = magnitude * 10 + static_cast<unsigned>(value[i] - '0');
  }
  unsigned long long limit = negative ? 1ULL << 63 : (1ULL << 63) - 1;
  if (tooLarge || magnitude > limit) return "out of range";
  long long n = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  out = static_cast<int>(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return nullptr;
}

bool parseBool(const std::string& value, bool& out) {
  static const char* truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* falsy[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* t : truthy) {
    if (value == t) return out = true, true;
  }
  for (auto* f : falsy) {
    if (value == f) return out = false, true;
  }
  return false;
}

// Splits a list flag's value as one CSV record: commas separate, double quotes may enclose a value.
std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '"' && i + 1 < value.size() && value[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      out.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (quoted) fail("parse error on line 1, column %d: extraneous or missing \" in quoted-field", value.size() + 1);
  out.push_back(field);
  return out;
}

void setFlag(Flag& f, const std::string& value) {
  switch (f.type) {
    case Flag::string:
      *f.stringTarget = value;
      break;
    case Flag::boolean: {
      bool b;
      if (!parseBool(value, b)) {
        fail("invalid argument %s for %s flag: not true or false", quote(value), quote(displayName(f)));
      }
      *f.boolTarget = b;
      break;
    }
    case Flag::stringList: {
      std::vector<std::string> values;
      try {
        values = splitList(value);
      } catch (const platform::Error& e) {
        fail("invalid argument %s for %s flag: %s", quote(value), quote(displayName(f)), e.what());
      }
      if (!f.changed) f.listTarget->clear();
      f.listTarget->insert(f.listTarget->end(), values.begin(), values.end());
      break;
    }
    case Flag::integer: {
      if (auto problem = parseInt(value, *f.intTarget)) {
        fail("invalid argument %s for %s flag: %s", quote(value), quote(displayName(f)), problem);
      }
      break;
    }
  }
  f.changed = true;
}

// Edit distance for "Did you mean this?" suggestions.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// This class walks the arguments twice: once to find the command (skipping flags and their
// values), then to parse every flag against that command's own and inherited flags.
class Parser {
 public:
  static Command* find(Command& root, std::vector<std::string>& args) {
    Command* cmd = &root;
    for (;;) {
      size_t index = firstWord(*cmd, args);
      if (index == args.size()) return cmd;
      Command* next = cmd->child(args[index]);
      if (!next) return cmd;
      args.erase(args.begin() + static_cast<long>(index));
      cmd = next;
    }
  }

  static std::vector<std::string> parseFlags(Command& cmd, const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
        std::string name = a.substr(2);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
          value = name.substr(eq + 1);
          name = name.substr(0, eq);
        }
        Flag* f = lookup(cmd, name);
        if (!f) fail("unknown flag: --%s", name);
        if (!value) {
          if (f->type == Flag::boolean) {
            value = "true";
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else {
            fail("flag needs an argument: --%s", name);
          }
        }
        setFlag(*f, *value);
      } else if (a.size() > 1 && a[0] == '-' && a != "--") {
        i = parseShorthands(cmd, args, i);
      } else {
        positional.push_back(a);
      }
    }
    return positional;
  }

 private:
  static Flag* lookup(Command& cmd, const std::string& name) { return cmd.findFlag(name); }
  static Flag* lookupShort(Command& cmd, char c) { return cmd.findShorthand(c); }

  static size_t parseShorthands(Command& cmd, const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    std::string shorthands = a.substr(1);
    for (size_t j = 0; j < shorthands.size(); ++j) {
      char c = shorthands[j];
      Flag* f = lookupShort(cmd, c);
      if (!f) fail("unknown shorthand flag: '%c' in -%s", c, shorthands);
      std::string rest = shorthands.substr(j + 1);
      if (f->type == Flag::boolean) {
        if (!rest.empty() && rest[0] == '=') {
          setFlag(*f, rest.substr(1));
          return i;
        }
        setFlag(*f, "true");
        continue;
      }
      if (!rest.empty()) {
        setFlag(*f, rest[0] == '=' ? rest.substr(1) : rest);
      } else if (i + 1 < args.size()) {
        setFlag(*f, args[++i]);
      } else {
        fail("flag needs an argument: '%c' in -%s", c, shorthands);
      }
      return i;
    }
    return i;
  }

  // Index of the first argument that is not a flag or a flag's value; args.size() when none.
  static size_t firstWord(Command& cmd, const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") return args.size();
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
        if (a.find('=') == std::string::npos) {
          Flag* f = cmd.findFlag(a.substr(2));
          if (f && f->type != Flag::boolean) ++i;
        }
      } else if (a.size() == 2 && a[0] == '-') {
        Flag* f = cmd.findShorthand(a[1]);
        if (f && f->type != Flag::boolean) ++i;
      } else if (a.size() > 1 && a[0] == '-') {
        continue;
      } else {
        return i;
      }
    }
    return args.size();
  }
};

void Command::checkArgs(const std::vector<std::string>& args) const {
  int n = static_cast<int>(args.size());
  switch (args_.kind) {
    case ArgRule::none:
      if (n > 0) fail("unknown command %s for %s", quote(args[0]), quote(commandPath()));
      break;
    case ArgRule::exact:
      if (n != args_.min) fail("accepts %d arg(s), received %d", args_.min, n);
      break;
    case ArgRule::atMost:
      if (n > args_.max) fail("accepts at most %d arg(s), received %d", args_.max, n);
      break;
    case ArgRule::between:
      if (n < args_.min || n > args_.max) {
        fail("accepts between %d and %d arg(s), received %d", args_.min, args_.max, n);
      }
      break;
  }
}

void Command::execute(const std::vector<std::string>& arguments, std::ostream& out) {
  if (!parent_ && !version.empty() && !findFlag("version")) {
    addBool(showVersion_, "version", "version for " + name(), 'v');
  }
  std::vector<std::string> args = arguments;
  Command* cmd = Parser::find(*this, args);
  std::vector<std::string> positional = Parser::parseFlags(*cmd, args);
  if (cmd->help_) {
    out << cmd->help();
    return;
  }
  if (showVersion_ && cmd == this) {
    out << name() << " version " << version << "\n";
    return;
  }
  if (!cmd->runnable()) {
    if (!positional.empty()) {
      std::string message = "unknown command " + quote(positional[0]) + " for " + quote(cmd->commandPath());
      std::string suggestions;
      for (auto& c : cmd->children_) {
        if (c->hidden) continue;
        size_t d = distance(positional[0], c->name());
        bool prefix = c->name().rfind(positional[0], 0) == 0;
        if (d <= 2 || prefix) suggestions += "\t" + c->name() + "\n";
      }
      if (!suggestions.empty()) message += "\n\nDid you mean this?\n" + suggestions;
      throw platform::Error(message);
    }
    out << cmd->help();
    return;
  }
  cmd->checkArgs(positional);
  cmd->handler_(positional);
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use_ : use_;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

namespace {

std::string flagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (f->type == Flag::string) left += " string";
    if (f->type == Flag::stringList) left += " strings";
    if (f->type == Flag::integer) left += " int";
    std::string right = f->help;
    bool namesDefault = right.find("(default") != std::string::npos;
    if (f->type == Flag::string && !f->defaultValue.empty() && !namesDefault)
      right += " (default " + quote(f->defaultValue) + ")";
    if (f->type == Flag::boolean && f->defaultValue == "true") right += " (default true)";
    if (f->type == Flag::integer && f->defaultValue != "0" && !namesDefault)
      right += " (default " + f->defaultValue + ")";
    width = std::max(width, left.size());
    lines.emplace_back(left, right);
  }
  std::string out;
  for (auto& [left, right] : lines) out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  return out;
}

std::string variableUsages(const std::vector<EnvironmentVariable>& variables) {
  size_t width = 0;
  for (auto& v : variables) width = std::max(width, v.name.size());
  std::string out;
  for (auto& v : variables) out += "  " + v.name + std::string(width - v.name.size() + 3, ' ') + v.use + "\n";
  return out;
}

}  // namespace

std::string Command::help() const {
  std::ostringstream out;
  out << (longHelp.empty() ? short_ : longHelp) << "\n\n";
  out << "Usage:";
  if (runnable()) out << "\n  " << useLine();
  if (!children_.empty()) out << "\n  " << commandPath() << " [command]";
  if (!example.empty()) {
    out << "\n\nExamples:";
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);) out << "\n" << (line.empty() ? "" : "  " + line);
  }
  if (!children_.empty()) {
    out << "\n\nAvailable Commands:";
    size_t width = 11;  // names line up in a column at least this wide
    for (auto& c : children_) {
      if (!c->hidden) width = std::max(width, c->name().size());
    }
    for (auto& c : children_) {
      if (!c->hidden) out << "\n  " << c->name() << std::string(width - c->name().size() + 1, ' ') << c->short_;
    }
  }
  auto local = localFlags();
  out << "\n\nFlags:\n" << flagUsages(local);
  auto inherited = inheritedFlags();
  if (!inherited.empty()) out << "\nGlobal Flags:\n" << flagUsages(inherited);
  if (!environment.empty()) out << "\nEnvironment:\n" << variableUsages(environment);
  if (!children_.empty())
    out << "\nUse \"" << commandPath() << " [command] --help\" for more information about a command.\n";
  return out.str();
}

}  // namespace quillbank::cli
