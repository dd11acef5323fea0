// The `help` and `completion` commands, and the hidden `__man`, generated from the command tree.
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/man_page.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

void addStandardCommands(Command& root, std::ostream& out) {
  Command* rootPtr = &root;
  auto completion =
      std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->longHelp = "Generate the autocompletion script for " + root.name() +
                         " for the specified shell.\n"
                         "See each sub-command's help for details on how to use the generated script.";
  std::string name = root.name();
  struct Shell {
    const char* name;
    std::string (*script)(const Command&);
    std::string example;
  };
  for (const Shell& shell : {
           Shell{"bash", bashCompletion,
                 "source <(" + name + " completion bash)\n" + name +
                     " completion bash > ~/.local/share/bash-completion/completions/" + name},
           Shell{"zsh", zshCompletion,
                 "source <(" + name + " completion zsh)\n" + name + " completion zsh > \"${fpath[1]}/_" + name + "\""},
           Shell{"fish", fishCompletion,
                 name + " completion fish | source\n" + name + " completion fish > ~/.config/fish/completions/" + name +
                     ".fish"},
       }) {
    auto script = shell.script;
    auto& cmd = completion->add(std::make_unique<Command>(
        shell.name, std::string("Generate the autocompletion script for ") + shell.name, ArgRule::noArgs(),
        [rootPtr, script, &out](const std::vector<std::string>&) { out << script(*rootPtr); }));
    cmd.example = shell.example;
  }
  root.add(std::move(completion));

  // Run at build time to write the installed manual pages; users read them with man(1).
  auto man =
      std::make_unique<Command>("__man <directory>", "Write the manual pages", ArgRule::exactly(1),
                                [rootPtr](const std::vector<std::string>& args) { writeManPages(*rootPtr, args[0]); });
  man->hidden = true;
  root.add(std::move(man));

  auto help = std::make_unique<Command>("help [command]", "Help about any command", ArgRule::atMostN(1 << 20),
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
