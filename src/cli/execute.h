#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/secret_list.h"

namespace quillbank::cli {

// Runs one invocation: parses the arguments, runs the chosen command, prints any error once (with
// secrets redacted and control characters removed) and returns the exit status, 0 or 1. `errFd` is
// the file descriptor behind `errOut`, or -1 when there is none.
int execute(const platform::Context& context, const std::vector<std::string>& arguments, int in, std::ostream& out,
            std::ostream& errOut, const std::string& version, int errFd = -1);

// The error line's text: every exact occurrence of each registered secret, in registration order,
// replaced by "[redacted]", then the safe-text mapping. Not the trace's rule: no encoded forms, and
// short secrets are replaced like any other.
std::string redactError(const std::string& message, const platform::SecretList& secrets);

}  // namespace quillbank::cli
