/*
 * Renders a command's help as plain text. helpText writes the sections in a fixed order and leaves
 * the tables to two helpers, which measure their widest left column first and then pad each row to
 * it. The wording of value types and defaults comes from two public functions that other renderers
 * can share.
 */
#include "cli/help.h"

#include <algorithm>
#include <sstream>

#include "platform/text.h"

namespace quillbank::cli {

namespace {

// The list is taken by value, so sorting it by name leaves the caller's order alone.
std::string flagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    // A flag without a shorthand is indented by six spaces, the width of "  -o, ", so that all
    // long names start in the same column.
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (std::string value = flagValueName(*f); !value.empty()) left += " " + value;
    width = std::max(width, left.size());
    lines.emplace_back(left, withDefault(*f, f->help));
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

std::string flagValueName(const Flag& flag) {
  switch (flag.type()) {
    case Flag::string:
      return "string";
    case Flag::stringList:
      return "strings";
    case Flag::integer:
      return "int";
    case Flag::boolean:
      break;
  }
  return "";
}

// An int default of "4" adds " (default 4)", unless the text already contains "(default". A
// boolean is not checked for that, and a list's default is not shown at all.
std::string withDefault(const Flag& flag, const std::string& text) {
  bool namesDefault = text.find("(default") != std::string::npos;
  switch (flag.type()) {
    case Flag::string:
      if (!flag.defaultValue.empty() && !namesDefault)
        return text + " (default " + platform::quote(flag.defaultValue) + ")";
      break;
    case Flag::boolean:
      if (flag.defaultValue == "true") return text + " (default true)";
      break;
    case Flag::integer:
      if (flag.defaultValue != "0" && !namesDefault) return text + " (default " + flag.defaultValue + ")";
      break;
    case Flag::stringList:
      break;
  }
  return text;
}

std::string helpText(const Command& cmd) {
  std::ostringstream out;
  out << cmd.description() << "\n\n";
  out << "Usage:";
  const auto& children = cmd.children();
  if (cmd.runnable()) out << "\n  " << cmd.useLine();
  if (!children.empty()) out << "\n  " << cmd.commandPath() << " [command]";
  if (!cmd.example.empty()) {
    out << "\n\nExamples:";
    std::istringstream lines(cmd.example);
    // A blank example line stays empty and gets no indent.
    for (std::string line; std::getline(lines, line);) out << "\n" << (line.empty() ? "" : "  " + line);
  }
  if (!children.empty()) {
    out << "\n\nAvailable Commands:";
    size_t width = 11;  // names line up in a column at least this wide
    for (auto& c : children) {
      if (!c->hidden) width = std::max(width, c->name().size());
    }
    // Both loops skip hidden commands, so the padding length cannot go below one. With the minimum
    // width, "setup" is followed by 11 - 5 + 1 = 7 spaces.
    for (auto& c : children) {
      if (!c->hidden) out << "\n  " << c->name() << std::string(width - c->name().size() + 1, ' ') << c->shortHelp();
    }
  }
  // The sections above end without a line break, so this one writes two for a blank line. The
  // tables end each row with a break, so the later sections need only one.
  out << "\n\nFlags:\n" << flagUsages(cmd.localFlags());
  if (auto inherited = cmd.inheritedFlags(); !inherited.empty()) out << "\nGlobal Flags:\n" << flagUsages(inherited);
  if (!cmd.environment.empty()) out << "\nEnvironment:\n" << variableUsages(cmd.environment);
  if (!children.empty()) {
    out << "\nUse \"" << cmd.commandPath() << " [command] --help\" for more information about a command.\n";
  }
  return out.str();
}

}  // namespace quillbank::cli
