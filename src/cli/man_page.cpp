/*
 * Turns the command tree into roff manual pages, one per visible command, and writes them to a
 * directory. writeManPages walks the tree and calls manPage for each command, which joins the
 * sections that the small helpers return as finished roff text. Free text is escaped once by
 * roffEscape, before macros and font changes are put around it, because a second pass would escape
 * those too. Helpers with nothing to list return an empty string, and manPage then leaves out the
 * heading as well. Nothing is kept between pages, so each depends only on the tree.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/help.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::cli {

namespace {

const Command& rootOf(const Command& cmd) { return cmd.parent() ? rootOf(*cmd.parent()) : cmd; }

// The path below the root: "setup apple".
std::string subPath(const Command& cmd) {
  // The root's path has no space and gives "", while "quillbank setup apple" is cut after its
  // first space.
  std::string path = cmd.commandPath();
  auto space = path.find(' ');
  return space == std::string::npos ? "" : path.substr(space + 1);
}

// The `completion` subtree and `help` only print text: they read no profile and no variable.
bool usesProfile(const Command& cmd) {
  std::string path = subPath(cmd);
  // The prefix test takes in the whole subtree, such as "completion bash", but also any top-level
  // command whose name merely begins with "completion". The root's empty path counts as using a
  // profile.
  return path.rfind("completion", 0) != 0 && path != "help";
}

std::string bold(const std::string& text) { return "\\fB" + roffEscape(text) + "\\fR"; }

std::string reference(const Command& cmd) {
  std::string name = manPageName(cmd);
  return "\\fB" + roffEscape(name.substr(0, name.size() - 2)) + "\\fR(1)";
}

// Paragraphs of a help text: an empty line starts a new one. Lines indented by two spaces are a
// list, "  term   text" each, continued by lines indented further; they become tagged paragraphs,
// because filling would run their columns together.
std::string paragraphs(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  // `pending` remembers an empty line until the next text line, so a run of them makes one break
  // and those before the first text make none.
  bool pending = false, inList = false;
  for (std::string line; std::getline(lines, line);) {
    std::string trimmed = platform::trimSpace(line);
    if (trimmed.empty()) {
      pending = !out.empty();
      continue;
    }
    bool indented = line.rfind("  ", 0) == 0;
    // Reading line[2] is in range: the line starts with two spaces and is not blank, so it has a
    // third character. Outside a list, a deeper indent starts an item instead.
    if (indented && inList && line[2] == ' ') {
      out += roffEscape(trimmed) + "\n";
    } else if (indented) {
      // For "  apple   Set up" the trimmed line has its gap at 5, giving the tag "apple" and the
      // text "Set up". Without a gap the whole line is the tag, and a continuation line supplies
      // the text.
      size_t gap = trimmed.find("  ");
      out += ".TP\n" + roffEscape(trimmed.substr(0, gap)) + "\n";
      if (gap != std::string::npos) out += roffEscape(platform::trimSpace(trimmed.substr(gap))) + "\n";
      inList = true;
    } else {
      // Plain text after a list needs .PP even without an empty line between them, or it would be
      // set as part of the last item.
      if (pending || inList) out += ".PP\n";
      inList = false;
      out += roffEscape(line) + "\n";
    }
    pending = false;
  }
  return out;
}

// " <catalog.csv|catalog.json> [app-id]": the arguments of a runnable command's use line.
std::string arguments(const Command& cmd) {
  if (!cmd.runnable()) return "";
  std::string rest = cmd.useLine().substr(cmd.commandPath().size());
  const std::string flags = " [flags]";
  if (rest.size() >= flags.size() && rest.compare(rest.size() - flags.size(), flags.size(), flags) == 0) {
    rest.resize(rest.size() - flags.size());
  }
  return roffEscape(rest);
}

// A command that both runs and has visible children gets two forms, kept apart by .br since
// filling would join them. One with neither still gets "[flags]", so the section is never empty.
std::string synopsis(const Command& cmd) {
  std::string out;
  auto line = [&](const std::string& rest) {
    if (!out.empty()) out += ".br\n";
    out += bold(cmd.commandPath()) + (rest.empty() ? "" : " " + roffEscape(rest)) + "\n";
  };
  if (cmd.runnable()) line(cmd.useLine().substr(cmd.commandPath().size() + 1));
  bool groups = std::any_of(cmd.children().begin(), cmd.children().end(), [](auto& c) { return !c->hidden; });
  if (groups) line("[command] [flags]");
  if (out.empty()) line("[flags]");
  return out;
}

std::string commandList(const Command& cmd) {
  std::string out;
  auto entry = [&](const Command& c) {
    out += ".TP\n" + bold(c.commandPath()) + arguments(c) + "\n" + roffEscape(c.shortHelp()) + "\n";
  };
  if (!cmd.parent()) {
    // The root's page is the index of the whole tree.
    forEachVisible(cmd, [&](const Command& c) {
      if (&c != &cmd) entry(c);
    });
  } else {
    for (auto& c : cmd.children()) {
      if (!c->hidden) entry(*c);
    }
  }
  return out;
}

// The list is taken by value, so sorting it by long name leaves the caller's order alone.
std::string flagList(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : flags) {
    out += ".TP\n";
    if (f->shorthand) out += bold(std::string("-") + f->shorthand) + ", ";
    out += bold("--" + f->name);
    if (std::string value = flagValueName(*f); !value.empty()) out += " \\fI" + value + "\\fR";
    out += "\n";
    std::string help = f->help;
    if (f->type() == Flag::stringList) help += " (comma-separated values; may be repeated)";
    help = withDefault(*f, help);
    out += roffEscape(help) + "\n";
  }
  return out;
}

// The root's page lists every variable of the tree; any other page those of its ancestors (the
// root's are read by every command that uses a profile) and its own.
std::string environmentSection(const Command& cmd) {
  std::vector<const Command*> readers;
  if (!cmd.parent()) {
    forEachVisible(cmd, [&](const Command& c) { readers.push_back(&c); });
  } else {
    // Inserting at the front puts the root first and the command itself last.
    for (const Command* c = &cmd; c; c = c->parent()) readers.insert(readers.begin(), c);
  }
  std::vector<std::string> listed;
  std::string out;
  for (const Command* reader : readers) {
    for (const auto& v : reader->environment) {
      // A variable declared by several readers is listed once, with the description of the first,
      // so the outermost command's wording wins on a subcommand's page.
      if (std::find(listed.begin(), listed.end(), v.name) != listed.end()) continue;
      listed.push_back(v.name);
      out += ".TP\n" + bold(v.name) + "\n" + roffEscape(v.use) + "\n";
    }
  }
  return out;
}

std::string exitStatus() {
  return ".TP\n" + bold("0") + "\nThe command succeeded; printing help or the version counts as success.\n" + ".TP\n" +
         bold("1") + "\n" +
         roffEscape(
             "Any failure: a wrong flag or argument, a refused request, an interrupt (Ctrl+C). The error "
             "is printed once on standard error, as \"Error: \" and the message, or with --json as one "
             "JSON object with the key \"error\".") +
         "\n";
}

// The paths and the default profile are literal text, so a change to where profiles are saved must
// be repeated here.
std::string files() {
  return ".TP\n\\fI" + roffEscape("$QUILLBANK_CONFIG_DIR/<profile>.json") + "\\fR\n" +
         roffEscape(
             "The saved sign-in of a profile (--profile, default staging): the service origin, the session, "
             "the account e-mail and the default project and app; readable by its owner only. Without "
             "QUILLBANK_CONFIG_DIR the directory is $XDG_CONFIG_HOME/quillbank, or ~/.config/quillbank.") +
         "\n.TP\n\\fI" + roffEscape("$QUILLBANK_CONFIG_DIR/<profile>.json.lock") + "\\fR\n" +
         roffEscape(
             "Present while a command uses the profile. If a command crashed, remove it after checking that "
             "no other quillbank command is running.") +
         "\n";
}

// Example lines as typed: no filling, an empty line kept as vertical space.
std::string examples(const Command& cmd) {
  std::string out = ".PP\n.RS 4\n.nf\n";
  std::istringstream lines(cmd.example);
  for (std::string line; std::getline(lines, line);) out += line.empty() ? ".sp\n" : roffEscape(line) + "\n";
  return out + ".fi\n.RE\n";
}

}  // namespace

std::string roffEscape(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '\\':
          out += "\\e";
          break;
        // A bare hyphen may be typeset as a typographic one, and options copied from the page
        // would then not work.
        case '-':
          out += "\\-";
          break;
        case '\'':
          out += "\\(aq";
          break;
        case '`':
          out += "\\(ga";
          break;
        case '~':
          out += "\\(ti";
          break;
        case '^':
          out += "\\(ha";
          break;
        // `out` holds only this call's text, so a leading dot gets the zero-width \& even when the
        // caller places it mid-line, where it prints the same.
        case '.':
          // A dot at the start of a line would be read as a request.
          if (out.empty() || out.back() == '\n') out += "\\&";
          out += '.';
          break;
        default:
          out += static_cast<char>(c);
      }
      continue;
    }
    char32_t rune;
    // Undecodable input becomes the replacement character. The loop relies on decodeRune moving
    // `pos` forward in that case too, or it would not end.
    if (!platform::decodeRune(text, pos, rune)) rune = platform::kReplacementChar;
    char code[16];
    // An e with an acute accent becomes \[u00E9]. The longest code, six hex digits, takes 11 bytes
    // with its terminator and fits the buffer.
    std::snprintf(code, sizeof code, "\\[u%04X]", static_cast<unsigned>(rune));
    out += code;
  }
  return out;
}

std::string manPageName(const Command& cmd) {
  std::string name = cmd.commandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  // reference() and manPage() cut exactly two characters off this name, so a longer suffix must be
  // changed there as well.
  return name + ".1";
}

std::string manPage(const Command& cmd) {
  const Command& root = rootOf(cmd);
  std::string title = manPageName(cmd);
  title = title.substr(0, title.size() - 2);
  std::ostringstream out;
  // Upper-casing comes before escaping, since it would otherwise alter the letters inside escapes
  // such as \(aq. The empty third argument is the date, so a page does not change with the day it
  // is generated.
  out << ".TH \"" << roffEscape(platform::asciiUpper(title)) << "\" 1 \"\" \""
      << roffEscape(root.name() + " " + root.version) << "\" \"User Commands\"\n";
  // Names, flags and addresses read badly when hyphenated or stretched across a justified line.
  out << ".nh\n.ad l\n";
  // The one-line "name \- description" form is what the apropos and whatis indexes read.
  out << ".SH NAME\n" << roffEscape(title) << " \\- " << roffEscape(cmd.shortHelp()) << "\n";
  out << ".SH SYNOPSIS\n" << synopsis(cmd);
  out << ".SH DESCRIPTION\n" << paragraphs(cmd.description());
  if (std::string list = commandList(cmd); !list.empty()) out << ".SH COMMANDS\n" << list;
  out << ".SH OPTIONS\n" << flagList(cmd.localFlags());
  if (auto inherited = cmd.inheritedFlags(); !inherited.empty()) {
    out << ".SS \"Global options\"\n" << flagList(inherited);
  }
  // For `completion` and `help`, the list would still hold the root's variables, as an ancestor's,
  // so usesProfile drops the section.
  if (std::string variables = environmentSection(cmd); usesProfile(cmd) && !variables.empty()) {
    out << ".SH ENVIRONMENT\n" << variables;
  }
  out << ".SH \"EXIT STATUS\"\n" << exitStatus();
  if (usesProfile(cmd)) out << ".SH FILES\n" << files();
  if (!cmd.example.empty()) out << ".SH EXAMPLES\n" << examples(cmd);
  std::vector<std::string> related;
  if (cmd.parent()) related.push_back(reference(*cmd.parent()));
  for (auto& c : cmd.children()) {
    if (!c->hidden) related.push_back(reference(*c));
  }
  if (!related.empty()) {
    out << ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < related.size(); ++i) out << related[i] << (i + 1 < related.size() ? ",\n" : "\n");
  }
  return out.str();
}

// A failure throws and leaves the pages already written in place. Existing pages are overwritten,
// but those of commands no longer in the tree are not removed.
std::vector<std::string> writeManPages(const Command& root, const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) platform::fail("create %s: %s", directory, error.message());
  std::vector<std::string> names;
  forEachVisible(root, [&](const Command& cmd) {
    std::string name = manPageName(cmd);
    std::string path = directory + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << manPage(cmd);
    // Closing flushes the buffer, so a full disk may show only now; testing the stream afterwards
    // also catches a file that could not be opened.
    file.close();
    if (!file) platform::fail("write %s: %s", path, std::strerror(errno));
    names.push_back(name);
  });
  return names;
}

}  // namespace quillbank::cli
