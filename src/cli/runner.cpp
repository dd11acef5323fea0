// The runner's side facing the person at the terminal: prompts, notes, confirmations, choices and
// results; and the check of service IDs given on the command line.
#include <cctype>

#include "cli/runner.h"
#include "platform/error.h"
#include "platform/shared_line.h"
#include "platform/text.h"

namespace quillbank::cli {

using platform::fail;

void Runner::addSecret(const std::string& value) { secrets.add(value); }

bool Runner::canPrompt() const { return !noInput && !json && platform::isTerminal(in); }

void Runner::writeNote(const std::string& text) {
  // In one piece under the stream lock: a trace block from an import's worker never splits it.
  platform::writeBlock(errOut, platform::safeText(text) + "\n");
}

std::string Runner::input(const std::string& label, const std::string& given, bool secret) {
  if (!given.empty()) {
    if (secret) addSecret(given);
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
    errOut << "\n";
    errOut.flush();
    if (!line) fail("input cancelled");
    answer = std::move(*line);
  } else {
    std::string line;
    if (!reader.readLine(line)) fail("input cancelled");
    answer = platform::trimSpace(line);
  }
  if (answer.empty()) fail("%s cannot be empty", label);
  if (secret) addSecret(answer);
  return answer;
}

void Runner::confirm(const std::string& question) {
  if (yes) return;
  std::string answer;
  try {
    answer = input(question + " [y/N]", "", false);
  } catch (const platform::Error&) {
    fail("review the plan, then run with --yes to apply it, or use an interactive terminal");
  }
  if (platform::equalFold(answer, "y") || platform::equalFold(answer, "yes")) return;
  fail("cancelled; no changes were applied");
}

void Runner::render(const platform::Json& value) {
  out << platform::encodeJSON(value, {.indent = !json}) << "\n";
  out.flush();
  if (!out) fail("write standard output: broken pipe or closed stream");
}

std::string Runner::choose(const std::string& kind, const std::vector<std::string>& labels,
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
  // A plain decimal number, optionally signed, that fits; anything else is an invalid selection.
  size_t start = (answer[0] == '+' || answer[0] == '-') ? 1 : 0;
  bool digits = start < answer.size() && answer.size() - start <= 18;
  for (size_t i = start; digits && i < answer.size(); ++i) digits = std::isdigit(static_cast<unsigned char>(answer[i]));
  if (digits) {
    long long n = std::stoll(answer);
    if (n >= 1 && n <= static_cast<long long>(ids.size())) return ids[static_cast<size_t>(n - 1)];
  }
  fail("invalid selection");
}

namespace {
bool hexDigits(const std::string& s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool hyphenated(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}
}  // namespace

void requireID(const std::string& value, const std::string& label) {
  bool ok = false;
  switch (value.size()) {
    case 32:
      ok = hexDigits(value, 0, 32);
      break;
    case 36:
      ok = hyphenated(value);
      break;
    case 38:
      ok = value.front() == '{' && value.back() == '}' && hyphenated(value.substr(1, 36));
      break;
    case 45:
      ok = platform::toLower(value.substr(0, 9)) == "urn:uuid:" && hyphenated(value.substr(9));
      break;
  }
  if (!ok) fail("%s must be a valid UUID", label);
}

}  // namespace quillbank::cli
