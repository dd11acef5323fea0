/*
 * Turns the --team-id text into a number and refuses, with one shared message, both unreadable
 * text and values below 1, so "0" fails just like "abc".
 */
#include "cli/setup/team_id.h"

#include "platform/error.h"
#include "platform/numbers.h"

namespace quillbank::cli {

int64_t parseTeamID(const std::string& text) {
  platform::WholeNumber id = platform::parseWholeNumber(text);
  if (id.fault != platform::NumberFault::none || id.value < 1) {
    platform::fail("--team-id must be a positive numeric App Store Connect provider ID");
  }
  return id.value;
}

}  // namespace quillbank::cli
