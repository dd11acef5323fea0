#pragma once
// Apple's sign-in service wants the values of its "DES..." cookies in double quotes, which cookie
// jars drop or never add; the outgoing Cookie header is rewritten accordingly.
#include <string>
#include <vector>

namespace quillbank::appleconnect {

// The single Cookie value for the request's Cookie header values: all joined with "; ", split at
// ";", trimmed, and each cookie whose name contains "DES" given a double-quoted value unless it
// already starts with a quote. Empty for no values.
std::string quoteDESCookies(const std::vector<std::string>& cookieValues);

}  // namespace quillbank::appleconnect
