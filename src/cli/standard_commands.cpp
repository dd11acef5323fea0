/*
 * Builds the completion, manual-page and help commands from the command tree itself. Each handler
 * keeps a reference to the root, and those that print keep one to the output stream, so both must
 * outlive the tree's last run and the root must stay at its address. The handlers walk the tree
 * when they run, so commands added to the root afterwards are covered too, while the program name
 * in the help texts is copied when the commands are built.
 */
#include "cli/standard_commands.h"

#include "cli/completion.h"
#include "cli/man_page.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

namespace {

// One shell `completion` writes a script for.
struct Shell {
  const char* name;
  // Called with the root when the subcommand runs, so it sees the finished tree.
  std::string (*script)(const Command&);
  std::string description;
  std::string example;
};

// The shells in help's order, each with where its script goes and the lines that load it now and at
// every start.
std::vector<Shell> shells(const std::string& name) {
  // The program name is spliced into each text and path: for a program called tool, zsh gets the
  // file name _tool and fish gets tool.fish.
  return {
      Shell{"bash", bashCompletion,
            "Writes a bash script that completes " + name +
                "'s commands and flags; arguments complete as\n"
                "file names. Load it into the current shell, or save it where bash-completion loads it when a\n"
                "shell starts.",
            "source <(" + name + " completion bash)\n" + name +
                " completion bash > ~/.local/share/bash-completion/completions/" + name},
      Shell{"zsh", zshCompletion,
            "Writes a zsh script that completes " + name +
                "'s commands and flags. Load it into the current\n"
                "shell, or save it as _" +
                name +
                " in a directory of $fpath; completion must be enabled there\n"
                "(autoload -U compinit; compinit).",
            "source <(" + name + " completion zsh)\n" + name + " completion zsh > \"${fpath[1]}/_" + name + "\""},
      Shell{"fish", fishCompletion,
            "Writes a fish script that completes " + name +
                "'s commands and flags, with their descriptions.\n"
                "Load it into the current shell, or save it in ~/.config/fish/completions to load it at every\n"
                "start.",
            name + " completion fish | source\n" + name + " completion fish > ~/.config/fish/completions/" + name +
                ".fish"},
  };
}

std::unique_ptr<Command> completionCommand(const Command& root, std::ostream& out) {
  auto completion =
      std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->summaryInDescription = false;
  completion->longHelp = "Generate the autocompletion script for " + root.name() +
                         " for the specified shell.\n"
                         "See each sub-command's help for details on how to use the generated script.";
  for (const Shell& shell : shells(root.name())) {
    // Copied out because shell belongs to the loop's temporary vector, which is gone by the time
    // the handler runs.
    auto script = shell.script;
    auto& cmd = completion->add(std::make_unique<Command>(
        shell.name, std::string("Generate the autocompletion script for ") + shell.name, ArgRule::noArgs(),
        [&root, script, &out](const std::vector<std::string>&) { out << script(root); }));
    cmd.summaryInDescription = false;
    cmd.longHelp = shell.description;
    cmd.example = shell.example;
  }
  return completion;
}

// Run at build time to write the installed manual pages; users read them with man(1).
std::unique_ptr<Command> manCommand(const Command& root) {
  // The rule of exactly one argument is what lets the handler read args[0] without a check.
  auto man = std::make_unique<Command>("__man <directory>", "Write the manual pages", ArgRule::exactly(1),
                                       [&root](const std::vector<std::string>& args) { writeManPages(root, args[0]); });
  man->hidden = true;
  return man;
}

// The command `words` name, from the root down; an unknown word is an error.
const Command& helpTopic(const Command& root, const std::vector<std::string>& words) {
  // Without words the loop is skipped and the root is returned, so a bare help shows the program's
  // own page. For migrate purchases it steps from the root to migrate and then to purchases.
  const Command* cmd = &root;
  for (const auto& word : words) {
    const Command* next = cmd->child(word);
    if (!next) platform::fail("unknown help topic %s", platform::quote(word));
    cmd = next;
  }
  return *cmd;
}

std::unique_ptr<Command> helpCommand(const Command& root, std::ostream& out) {
  // Any number of words is accepted here because helpTopic checks them. It throws before the
  // stream is touched, so an unknown topic prints no partial help.
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command", ArgRule::any(),
      [&root, &out](const std::vector<std::string>& args) { out << helpTopic(root, args).help(); });
  help->summaryInDescription = false;
  help->longHelp = "Help provides help for any command in the application.\nSimply type " + root.name() +
                   " help [path to command] for full details.";
  help->example = root.name() + " help migrate purchases";
  return help;
}

}  // namespace

void addStandardCommands(Command& root, std::ostream& out) {
  root.add(completionCommand(root, out));
  root.add(manCommand(root));
  root.add(helpCommand(root, out));
}

}  // namespace quillbank::cli
