/*
 * Carries out the questions, notes and results of one invocation. Prompts and notes go to standard
 * error, so standard output holds only results. confirm and choose both ask through input with an
 * empty given value, which forces a prompt, and replace its errors with advice that fits their own
 * question.
 */
#include "cli/console.h"

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/shared_line.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;

// The three switches are kept as references, so the variables behind them must outlive the
// console.
Console::Console(int inFd, std::ostream& outStream, std::ostream& errStream, const bool& json, const bool& noInput,
                 const bool& yes, SecretSink addSecret)
    : in(inFd),
      reader(inFd),
      out(outStream),
      errOut(errStream),
      json_(json),
      noInput_(noInput),
      yes_(yes),
      addSecret_(std::move(addSecret)) {}

bool Console::canPrompt() const { return !noInput_ && !json_ && platform::isTerminal(in); }

void Console::writeNote(const std::string& text) {
  // In one piece under the stream lock: a trace block from an import's worker never splits it.
  platform::writeBlock(errOut, platform::safeText(text) + "\n");
}

std::string Console::input(const std::string& label, const std::string& given, bool secret) {
  if (!given.empty()) {
    if (secret && addSecret_) addSecret_(given);
    return given;
  }
  if (!canPrompt()) {
    fail("%s is required; supply the documented flag/environment variable or run in an interactive terminal", label);
  }
  errOut << platform::safeText(label) << ": ";
  errOut.flush();
  std::string answer;
  if (secret) {
    auto line = platform::readHiddenLine(in);
    // Enter is not echoed during a hidden read, so the line break is written here.
    errOut << "\n";
    errOut.flush();
    if (!line) fail("input cancelled");
    answer = std::move(*line);
  } else {
    std::string line;
    if (!reader.readLine(line)) fail("input cancelled");
    answer = platform::trimSpace(line);
  }
  // A visible answer has been trimmed by now, so one of blanks alone counts as empty.
  if (answer.empty()) fail("%s cannot be empty", label);
  if (secret && addSecret_) addSecret_(answer);
  return answer;
}

// With --yes nothing is asked, so no terminal is needed. An empty answer also ends as a refusal,
// because input throws for it. Only "y" or "yes", in any letter case, lets the caller go on.
void Console::confirm(const std::string& question) {
  if (yes_) return;
  std::string answer;
  try {
    answer = input(question + " [y/N]", "", false);
  } catch (const platform::Error&) {
    fail("review the plan, then run with --yes to apply it, or use an interactive terminal");
  }
  if (platform::equalFold(answer, "y") || platform::equalFold(answer, "yes")) return;
  fail("cancelled; no changes were applied");
}

void Console::render(const platform::Json& value) {
  out << platform::encodeJSON(value, {.indent = !json_}) << "\n";
  out.flush();
  // The check follows the flush because a failed write may show only once the buffer is emptied.
  if (!out) fail("write standard output: broken pipe or closed stream");
}

// The lists run in parallel: labels[i] describes ids[i], so `labels` must be at least as long as
// `ids` when there are several.
std::string Console::choose(const std::string& kind, const std::vector<std::string>& labels,
                            const std::vector<std::string>& ids) {
  if (ids.empty()) fail("no %s found. Create one in the dashboard or with quillbank %ss create", kind, kind);
  if (ids.size() == 1) return ids[0];
  for (size_t i = 0; i < ids.size(); ++i) note("  %d. %s (%s)", static_cast<int>(i + 1), labels[i], ids[i]);
  std::string answer;
  try {
    answer = input("Choose " + kind + " number", "", false);
  } catch (const platform::Error&) {
    fail("choose an explicit %s ID when multiple %ss exist", kind, kind);
  }
  // A plain decimal number, optionally signed, in the list's range; anything else is an invalid selection.
  platform::WholeNumber n = platform::parseWholeNumber(answer);
  // With three IDs, "2" returns ids[1], while "0" and "4" fall through to the error. The range is
  // checked before the cast to an unsigned index.
  if (n.fault == platform::NumberFault::none && n.value >= 1 && n.value <= static_cast<int64_t>(ids.size())) {
    return ids[static_cast<size_t>(n.value - 1)];
  }
  fail("invalid selection");
}

}  // namespace quillbank::cli
