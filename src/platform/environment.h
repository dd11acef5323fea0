#pragma once
// Reading the process environment: settings, overrides and, for the sandbox, a secret handed over
// through a variable.
#include <string>

#include "platform/secret.h"

namespace quillbank::platform {

// The value of the variable `name`; empty when it is unset (an empty value reads the same).
std::string environment(const char* name);

// The value of the variable `name`, which is then wiped in the environment block and unset, so that
// neither a later child process nor a core dump finds it there; empty when unset.
Secret takeSecretFromEnvironment(const char* name);

}  // namespace quillbank::platform
