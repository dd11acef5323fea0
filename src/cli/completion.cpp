/*
 * Turns the command tree into a completion script for bash, zsh or fish. The bash and zsh scripts
 * share one design: entries() flattens the visible tree, its rows are written out as shell tables
 * keyed by command path, and a generated function walks the typed words to find the path and looks
 * up what to offer. The fish script is instead a list of `complete` rules whose conditions test
 * the words typed so far.
 */
#include "cli/completion.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "platform/text.h"

namespace quillbank::cli {

namespace {

// One visible command as the scripts see it: its full path ("quillbank setup apple"), the names
// of its visible children and every flag word it accepts (own and inherited).
struct Entry {
  const Command* command;
  std::string path;
  std::vector<const Command*> children;
  std::vector<std::pair<std::string, const Flag*>> flags;
};

// The entries hold pointers into the tree, so `root` must outlive them.
std::vector<Entry> entries(const Command& root) {
  std::vector<Entry> out;
  forEachVisible(root, [&](const Command& cmd) {
    Entry e{&cmd, cmd.commandPath(), {}, {}};
    for (auto& c : cmd.children()) {
      if (!c->hidden) e.children.push_back(c.get());
    }
    for (auto& flags : {cmd.localFlags(), cmd.inheritedFlags()}) {
      for (auto* f : flags) {
        // Each spelling gets its own entry for the same flag, so the short form finds the same
        // help and value rule as the long one.
        e.flags.emplace_back("--" + f->name, f);
        if (f->shorthand) e.flags.emplace_back(std::string("-") + f->shorthand, f);
      }
    }
    out.push_back(std::move(e));
  });
  return out;
}

// The flag words that take a value, as " --a --b -c ": the word after one of them is never a command.
std::string valueFlags(const std::vector<Entry>& all) {
  // The set drops repeats, since an inherited flag turns up under several commands. The space on
  // both sides of each word lets the scripts match whole words: `--app` is not found inside
  // `--apple`.
  std::set<std::string> words;
  for (auto& e : all) {
    for (auto& [word, f] : e.flags) {
      if (f->takesValue()) words.insert(word);
    }
  }
  std::string out = " ";
  for (auto& w : words) out += w + " ";
  return out;
}

// Text inside single quotes for bash and zsh.
std::string singleQuoted(const std::string& text) {
  // A quote cannot be escaped inside these quotes, so each one closes the text, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Text inside single quotes for fish, where a backslash escapes a quote or another backslash.
std::string fishQuoted(const std::string& text) { return platform::backslashQuoted(text, '\''); }

// Gives "apple google" for a group with those two children and an empty string for a command
// without any. The scripts split the list at spaces, so a name must not contain one.
std::string childNames(const Entry& e) {
  std::string out;
  for (auto* c : e.children) out += (out.empty() ? "" : " ") + c->name();
  return out;
}

std::string flagNames(const Entry& e) {
  std::string out;
  for (auto& [word, f] : e.flags) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

std::string bashCompletion(const Command& root) {
  std::string name = root.name();
  // The name becomes part of shell variable names, so it must hold only characters legal there; a
  // hyphen would break the script.
  std::string table = "__" + name + "_commands", flags = "__" + name + "_flags", values = "__" + name + "_value_flags";
  auto all = entries(root);
  std::ostringstream out;
  out << "# bash completion for " << name << "\n"
      << "# Load it with: source <(" << name
      << " completion bash)\n"
      // -g: bash-completion sources this file inside a function, where a plain declare is local.
      << "declare -gA " << table << "=(\n";
  for (auto& e : all) out << "  [" << singleQuoted(e.path) << "]=" << singleQuoted(childNames(e)) << "\n";
  out << ")\ndeclare -gA " << flags << "=(\n";
  for (auto& e : all) out << "  [" << singleQuoted(e.path) << "]=" << singleQuoted(flagNames(e)) << "\n";
  // The generated function rebuilds the path from the words before the cursor. For `quillbank
  // setup apple --` it starts at "quillbank", then finds "quillbank setup" and "quillbank setup
  // apple" among the table's keys, and offers that command's flags. A word that extends no known
  // path, such as an argument, leaves the path as it was.
  out << ")\n"
      << values << "=" << singleQuoted(valueFlags(all)) << "\n"
      << "__" << name << "_complete() {\n"
      << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" path=" << singleQuoted(name)
      << " word i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    word=\"${COMP_WORDS[i]}\"\n"
      << "    if [[ $word == -* ]]; then\n"
      << "      [[ $" << values << " == *\" $word \"* ]] && i=$((i + 1))\n"
      << "      continue\n"
      << "    fi\n"
      << "    [[ -n \"${" << table << "[\"$path $word\"]+set}\" ]] && path=\"$path $word\"\n"
      << "  done\n"
      << "  # A flag's value: no reply, so that -o default completes a file name.\n"
      << "  [[ $COMP_CWORD -gt 1 && $" << values << " == *\" $prev \"* ]] && return 0\n"
      << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"${" << flags << "[\"$path\"]}\" -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -W \"${" << table << "[\"$path\"]}\" -- \"$cur\"))\n"
      << "  fi\n"
      << "}\n"
      << "complete -o default -F __" << name << "_complete " << name << "\n";
  return out.str();
}

std::string zshCompletion(const Command& root) {
  std::string name = root.name();
  std::string fn = "_" + name;
  std::string table = fn + "_commands", flags = fn + "_flags", help = fn + "_help", values = fn + "_value_flags";
  auto all = entries(root);
  std::ostringstream out;
  // The #compdef tag must stay on the first line, where zsh's completion system looks for it in
  // files of $fpath.
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << "\n"
      << "# Load it with: source <(" << name << " completion zsh), or install it as " << fn
      << " in a directory of $fpath.\n"
      << "typeset -gA " << table << " " << flags << " " << help << "\n"
      << table << "=(\n";
  for (auto& e : all) out << "  " << singleQuoted(e.path) << " " << singleQuoted(childNames(e)) << "\n";
  out << ")\n" << flags << "=(\n";
  for (auto& e : all) out << "  " << singleQuoted(e.path) << " " << singleQuoted(flagNames(e)) << "\n";
  out << ")\n" << help << "=(\n";
  // One table serves commands and flags, keyed by path plus word, as in "quillbank setup apple".
  // Flag words start with a dash, which keeps them apart from command names.
  for (auto& e : all) {
    for (auto* c : e.children)
      out << "  " << singleQuoted(e.path + " " + c->name()) << " " << singleQuoted(c->shortHelp()) << "\n";
    for (auto& [word, f] : e.flags)
      out << "  " << singleQuoted(e.path + " " + word) << " " << singleQuoted(f->help) << "\n";
  }
  // The walk starts at 2 because zsh counts words from 1 and the first is the program. Words with
  // characters outside a-z, 0-9, _ and - are skipped before the lookup, so a command named with
  // any other character would not be descended into. Colons in a name are escaped because
  // _describe splits name from description at a colon.
  out << ")\n"
      << "typeset -g " << values << "=" << singleQuoted(valueFlags(all)) << "\n"
      << fn << "() {\n"
      << "  local at=" << singleQuoted(name) << " word i name\n"
      << "  local -a names described\n"
      << "  for ((i = 2; i < CURRENT; i++)); do\n"
      << "    word=${words[i]}\n"
      << "    if [[ $word == -* ]]; then\n"
      << "      [[ $" << values << " == *\" $word \"* ]] && (( i++ ))\n"
      << "      continue\n"
      << "    fi\n"
      << "    [[ $word == *[^a-z0-9_-]* ]] && continue\n"
      << "    (( ${+" << table << "[$at $word]} )) && at=\"$at $word\"\n"
      << "  done\n"
      << "  # A flag's value, or an argument of a command without subcommands: a file name.\n"
      << "  if (( CURRENT > 2 )) && [[ $" << values << " == *\" ${words[CURRENT-1]} \"* ]]; then\n"
      << "    _files\n"
      << "    return\n"
      << "  fi\n"
      << "  if [[ $PREFIX == -* ]]; then\n"
      << "    names=(${=" << flags << "[$at]})\n"
      << "  else\n"
      << "    names=(${=" << table << "[$at]})\n"
      << "    if (( ! ${#names} )); then\n"
      << "      _files\n"
      << "      return\n"
      << "    fi\n"
      << "  fi\n"
      << "  for name in $names; do\n"
      << "    described+=(\"${name//:/\\\\:}:${" << help << "[$at $name]}\")\n"
      << "  done\n"
      << "  _describe -t commands " << singleQuoted(name) << " described\n"
      << "}\n"
      // Autoloaded from $fpath, this file is the body of the function it defines: run it at once.
      << "if [[ ${funcstack[1]} == " << fn << " ]]; then\n"
      << "  " << fn << " \"$@\"\n"
      << "else\n"
      << "  compdef " << fn << " " << name << "\n"
      << "fi\n";
  return out.str();
}

std::string fishCompletion(const Command& root) {
  std::string name = root.name();
  std::ostringstream out;
  out << "# fish completion for " << name << "\n# Load it with: " << name << " completion fish | source\n";
  forEachVisible(root, [&](const Command& cmd) {
    // The command's own path has been typed (inherited flags apply from here on) ...
    std::string path = cmd.commandPath().substr(name.size());
    std::string seenPath;
    std::istringstream words(path);
    for (std::string word; words >> word;) {
      seenPath += (seenPath.empty() ? "" : "; and ") + std::string("__fish_seen_subcommand_from ") + word;
    }
    // ... and none of its children yet (its children and its local flags apply here).
    std::string children;
    for (auto& c : cmd.children()) {
      if (!c->hidden) children += " " + c->name();
    }
    std::string here = seenPath;
    if (!children.empty()) {
      // For `setup` with children apple and google, `here` requires that setup was seen and
      // neither child was. The root has no path words, so it uses fish's own test for "no
      // subcommand yet". A command without visible children keeps `seenPath` alone.
      here = seenPath.empty() ? "__fish_use_subcommand" : seenPath + "; and not __fish_seen_subcommand_from" + children;
    }
    auto condition = [&](const std::string& c) { return c.empty() ? std::string() : " -n " + fishQuoted(c); };
    for (auto& c : cmd.children()) {
      if (c->hidden) continue;
      out << "complete -c " << name << " -f" << condition(here) << " -a " << c->name() << " -d "
          << fishQuoted(c->shortHelp()) << "\n";
    }
    auto persistent = cmd.persistentFlags();
    for (auto* f : cmd.localFlags()) {
      // A persistent flag must stay on offer after a child is typed, so it gets the wider
      // condition; for the root that is empty, and the rule applies everywhere. Other local flags
      // stop at the first child.
      bool inherited = std::find(persistent.begin(), persistent.end(), f) != persistent.end();
      out << "complete -c " << name << condition(inherited ? seenPath : here) << " -l " << f->name;
      if (f->shorthand) out << " -s " << f->shorthand;
      if (f->takesValue()) out << " -r";
      out << " -d " << fishQuoted(f->help) << "\n";
    }
  });
  return out.str();
}

}  // namespace quillbank::cli
