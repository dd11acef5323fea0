#pragma once
// What an evidence fetch keeps of a lineage: its evidence, or the permanent reason it has none. The
// store clients answer in these terms and the fetch journal records them, so both share one type.
#include <cstdint>
#include <string_view>

namespace quillbank::evidence {

// Transient failures are never among them: a resume fetches those lineages again.
enum class Outcome : uint8_t { fetched, notFound, invalidID, otherApp, productMismatch };

// The journal's word for an outcome: "fetched", "not_found", "invalid_id", "other_app",
// "product_mismatch".
std::string_view outcomeName(Outcome outcome);
// The unresolved file's reason for a permanent outcome, in plain words; empty for `fetched`.
std::string_view outcomeReason(Outcome outcome);

}  // namespace quillbank::evidence
