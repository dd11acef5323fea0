#pragma once
// The start times of transaction exports: RevenueCat writes `YYYY-MM-DD HH:MM:SS` in UTC; a
// developer's own export may write ISO 8601 with a `T`, fractions of a second and an offset.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbank::evidence {

// Milliseconds since the epoch of `YYYY-MM-DD`, optionally followed by ` ` or `T` and `HH:MM`,
// `:SS` and `.fraction`, and by `Z`, ` UTC` or an offset `±HH:MM` (`±HHMM`); UTC unless an offset
// says otherwise. Nothing for any other text or an impossible date.
std::optional<int64_t> parseStartTime(std::string_view text);

}  // namespace quillbank::evidence
