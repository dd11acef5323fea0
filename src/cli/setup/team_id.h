#pragma once
// The App Store Connect provider ID given with --team-id.
#include <cstdint>
#include <string>

namespace quillbank::cli {

// A decimal 64-bit integer of at least 1 (an optional leading '+', as integer parsing allows); throws
// "--team-id must be a positive numeric App Store Connect provider ID" otherwise.
int64_t parseTeamID(const std::string& text);

}  // namespace quillbank::cli
