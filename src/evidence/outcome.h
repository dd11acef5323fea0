#pragma once
// What becomes of a purchase lineage: its evidence, or a permanent refusal that no retry changes.
// Transient failures are no outcome: a resume fetches those lineages again.
#include <cstdint>
#include <string_view>

namespace quillbank::evidence {

enum class Outcome : uint8_t { fetched, notFound, invalidID, otherApp, productMismatch };

// The fetch journal's word for an outcome: "fetched", "not_found", "invalid_id", "other_app",
// "product_mismatch".
std::string_view outcomeName(Outcome outcome);
// The unresolved file's reason for a permanent outcome, in plain words; empty for `fetched`.
std::string_view outcomeReason(Outcome outcome);

}  // namespace quillbank::evidence
