/*
 * Maps each outcome to two fixed texts, a journal word and a plain reason, through switches
 * without a default, so that a compiler's warning for unhandled enumerators can point here when
 * one is added.
 */
#include "evidence/outcome.h"

namespace quillbank::evidence {

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::fetched:
      return "fetched";
    case Outcome::notFound:
      return "not_found";
    case Outcome::invalidID:
      return "invalid_id";
    case Outcome::otherApp:
      return "other_app";
    case Outcome::productMismatch:
      return "product_mismatch";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::string_view outcomeReason(Outcome outcome) {
  switch (outcome) {
    case Outcome::fetched:
      break;
    case Outcome::notFound:
      return "not found";
    case Outcome::invalidID:
      return "invalid transaction ID";
    case Outcome::otherApp:
      return "the App Store returned a transaction of another app";
    case Outcome::productMismatch:
      return "the order's product differs from the export's";
  }
  return "";
}

}  // namespace quillbank::evidence
