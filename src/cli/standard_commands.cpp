// The `help` and `completion` commands, generated from the command tree.
#include <functional>
#include <sstream>

#include "cli/command.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

namespace {

void walk(const Command& cmd, const std::function<void(const Command&)>& visit) {
  visit(cmd);
  for (auto& c : cmd.children()) walk(*c, visit);
}

// The command path without the root's name: "" for the root, " auth login" for a leaf.
std::string subPath(const Command& cmd) {
  std::string path = cmd.commandPath();
  auto space = path.find(' ');
  return space == std::string::npos ? "" : path.substr(space);
}

std::vector<std::string> flagWords(const Command& cmd) {
  std::vector<std::string> words;
  auto add = [&](const std::vector<const Flag*>& flags) {
    for (auto* f : flags) {
      words.push_back("--" + f->name);
      if (f->shorthand) words.push_back(std::string("-") + f->shorthand);
    }
  };
  add(cmd.localFlags());
  add(cmd.inheritedFlags());
  return words;
}

std::string bashScript(const Command& root) {
  std::string name = root.name();
  std::ostringstream out;
  out << "# bash completion for " << name << "\n"
      << "# Load it with: source <(" << name << " completion bash)\n"
      << "declare -A __" << name << "_words=(\n";
  walk(root, [&](const Command& cmd) {
    out << "  [\"" << subPath(cmd) << "\"]=\"";
    std::string sep;
    for (auto& c : cmd.children()) out << sep << c->name(), sep = " ";
    for (auto& w : flagWords(cmd)) out << sep << w, sep = " ";
    out << "\"\n";
  });
  out << ")\n"
      << "__" << name << "_complete() {\n"
      << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" path=\"\" word i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    word=\"${COMP_WORDS[i]}\"\n"
      << "    [[ $word == -* ]] && continue\n"
      << "    [[ -n \"${__" << name << "_words[\"$path $word\"]+set}\" ]] && path=\"$path $word\"\n"
      << "  done\n"
      << "  COMPREPLY=($(compgen -W \"${__" << name << "_words[\"$path\"]}\" -- \"$cur\"))\n"
      << "}\n"
      << "complete -o default -F __" << name << "_complete " << name << "\n";
  return out.str();
}

std::string zshScript(const Command& root) {
  return "#compdef " + root.name() + "\n# Load it with: source <(" + root.name() +
         " completion zsh)\nautoload -U +X bashcompinit && bashcompinit\n" + bashScript(root);
}

std::string fishEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string fishScript(const Command& root) {
  std::string name = root.name();
  std::ostringstream out;
  out << "# fish completion for " << name << "\n# Load it with: " << name << " completion fish | source\n";
  walk(root, [&](const Command& cmd) {
    // A command's children are offered once its own path has been typed and none of its children.
    std::string condition;
    std::string path = subPath(cmd);
    std::istringstream words(path);
    std::string word;
    while (words >> word) condition += "__fish_seen_subcommand_from " + word + "; and ";
    std::string children;
    for (auto& c : cmd.children()) children += " " + c->name();
    condition += children.empty() ? "true" : "not __fish_seen_subcommand_from" + children;
    if (path.empty()) condition = children.empty() ? "true" : "__fish_use_subcommand";
    for (auto& c : cmd.children()) {
      out << "complete -c " << name << " -f -n '" << condition << "' -a " << c->name() << " -d '"
          << fishEscape(c->shortHelp()) << "'\n";
    }
    for (auto* f : cmd.localFlags()) {
      out << "complete -c " << name << " -n '" << condition << "' -l " << f->name;
      if (f->shorthand) out << " -s " << f->shorthand;
      if (f->type != Flag::boolean) out << " -r";
      out << " -d '" << fishEscape(f->help) << "'\n";
    }
  });
  return out.str();
}

}  // namespace

void addStandardCommands(Command& root, std::ostream& out) {
  Command* rootPtr = &root;
  auto completion = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->longHelp =
      "Generate the autocompletion script for " + root.name() + " for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.";
  struct Shell {
    const char* name;
    std::string (*script)(const Command&);
  };
  for (Shell shell : {Shell{"bash", bashScript}, Shell{"zsh", zshScript}, Shell{"fish", fishScript}}) {
    completion->add(std::make_unique<Command>(
        shell.name, std::string("Generate the autocompletion script for ") + shell.name, ArgRule::noArgs(),
        [rootPtr, shell, &out](const std::vector<std::string>&) { out << shell.script(*rootPtr); }));
  }
  root.add(std::move(completion));

  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command", ArgRule::atMostN(1 << 20),
      [rootPtr, &out](const std::vector<std::string>& args) {
        const Command* cmd = rootPtr;
        for (auto& word : args) {
          const Command* next = nullptr;
          for (auto& c : cmd->children()) {
            if (c->name() == word) next = c.get();
          }
          if (!next) platform::fail("unknown help topic %s", platform::quote(word));
          cmd = next;
        }
        out << cmd->help();
      });
  help->longHelp = "Help provides help for any command in the application.\nSimply type " + root.name() +
                   " help [path to command] for full details.";
  root.add(std::move(help));
}

}  // namespace quillbank::cli
