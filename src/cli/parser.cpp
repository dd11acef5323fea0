#include "cli/parser.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/numbers.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;
using platform::quote;

namespace {

std::string displayName(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

// A decimal integer with an optional sign: nothing when it was read, else what is wrong with it.
// As in the parser our users know, a value is out of range only beyond 64 bits; one that does not
// fit an int is kept at the nearest end, where the command's own range check refuses it.
const char* parseInt(const std::string& value, int& out) {
  platform::WholeNumber n = platform::parseWholeNumber(value);
  if (n.fault == platform::NumberFault::syntax) return "not a whole number";
  if (n.fault == platform::NumberFault::range) return "out of range";
  out =
      static_cast<int>(std::clamp<int64_t>(n.value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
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

// Sets the flag's target from `value`, as its kind reads it.
class FlagSetter {
 public:
  FlagSetter(const Flag& flag, const std::string& value) : flag_(flag), value_(value) {}

  void operator()(std::string& target) const { target = value_; }

  void operator()(bool& target) const {
    if (!parseBool(value_, target)) refuse("not true or false");
  }

  void operator()(std::vector<std::string>& target) const {
    std::vector<std::string> values;
    try {
      values = splitList(value_);
    } catch (const platform::Error& e) {
      refuse(e.what());
    }
    // The first use on the command line replaces the default; later ones add to it.
    if (!flag_.changed) target.clear();
    target.insert(target.end(), values.begin(), values.end());
  }

  void operator()(int& target) const {
    if (const char* problem = parseInt(value_, target)) refuse(problem);
  }

 private:
  [[noreturn]] void refuse(const std::string& problem) const {
    fail("invalid argument %s for %s flag: %s", quote(value_), quote(displayName(flag_)), problem);
  }

  const Flag& flag_;
  const std::string& value_;
};

void setFlag(Flag& f, const std::string& value) {
  std::visit([&](auto ref) { FlagSetter(f, value)(ref.get()); }, f.target);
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

// Index of the first argument that is not a flag or a flag's value; args.size() when none.
size_t firstWord(Command& cmd, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return args.size();
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (a.find('=') == std::string::npos) {
        Flag* f = cmd.findFlag(a.substr(2));
        if (f && f->takesValue()) ++i;
      }
    } else if (a.size() == 2 && a[0] == '-') {
      Flag* f = cmd.findShorthand(a[1]);
      if (f && f->takesValue()) ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      continue;
    } else {
      return i;
    }
  }
  return args.size();
}

// The first pass: follows the words that name subcommands, removing them from `args`.
Command& findCommand(Command& root, std::vector<std::string>& args) {
  Command* cmd = &root;
  for (;;) {
    size_t index = firstWord(*cmd, args);
    if (index == args.size()) return *cmd;
    Command* next = cmd->child(args[index]);
    if (!next) return *cmd;
    args.erase(args.begin() + static_cast<long>(index));
    cmd = next;
  }
}

// A cluster of shorthands at args[i] ("-yj", "-pvalue", "-p value", "-y=false"); returns the index
// of the last argument it used.
size_t parseShorthands(Command& cmd, const std::vector<std::string>& args, size_t i) {
  std::string shorthands = args[i].substr(1);
  for (size_t j = 0; j < shorthands.size(); ++j) {
    char c = shorthands[j];
    Flag* f = cmd.findShorthand(c);
    if (!f) fail("unknown shorthand flag: '%c' in -%s", c, shorthands);
    std::string rest = shorthands.substr(j + 1);
    if (!f->takesValue()) {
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

// The second pass: sets every flag and returns the positional arguments.
std::vector<std::string> parseFlags(Command& cmd, const std::vector<std::string>& args) {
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
      Flag* f = cmd.findFlag(name);
      if (!f) fail("unknown flag: --%s", name);
      if (!value) {
        if (!f->takesValue()) {
          value = "true";
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          fail("flag needs an argument: --%s", name);
        }
      }
      setFlag(*f, *value);
    } else if (a.size() > 1 && a[0] == '-') {
      i = parseShorthands(cmd, args, i);
    } else {
      positional.push_back(a);
    }
  }
  return positional;
}

}  // namespace

CommandLine parseCommandLine(Command& root, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  Command& cmd = findCommand(root, words);
  return {&cmd, parseFlags(cmd, words)};
}

void checkArgs(const Command& cmd, const std::vector<std::string>& args) {
  const ArgRule& rule = cmd.argRule();
  int n = static_cast<int>(args.size());
  switch (rule.kind) {
    case ArgRule::none:
      if (n > 0) fail("unknown command %s for %s", quote(args[0]), quote(cmd.commandPath()));
      break;
    case ArgRule::exact:
      if (n != rule.min) fail("accepts %d arg(s), received %d", rule.min, n);
      break;
    case ArgRule::atMost:
      if (n > rule.max) fail("accepts at most %d arg(s), received %d", rule.max, n);
      break;
    case ArgRule::between:
      if (n < rule.min || n > rule.max) fail("accepts between %d and %d arg(s), received %d", rule.min, rule.max, n);
      break;
    case ArgRule::anyNumber:
      break;
  }
}

platform::Error unknownCommand(const Command& group, const std::string& word) {
  std::string message = "unknown command " + quote(word) + " for " + quote(group.commandPath());
  std::string suggestions;
  for (auto& c : group.children()) {
    if (c->hidden) continue;
    bool prefix = c->name().rfind(word, 0) == 0;
    if (distance(word, c->name()) <= 2 || prefix) suggestions += "\t" + c->name() + "\n";
  }
  if (!suggestions.empty()) message += "\n\nDid you mean this?\n" + suggestions;
  return platform::Error(message);
}

}  // namespace quillbank::cli
