/*
 * Forwards secrets to the list that the error and trace redaction reads.
 */
#include "cli/runner.h"

namespace quillbank::cli {

void Runner::addSecret(const std::string& value) { secrets.add(value); }

}  // namespace quillbank::cli
