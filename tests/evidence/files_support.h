#pragma once
// Shared by the fetch journal and purchase output tests: records of each kind, and writes that fail
// past a file-size limit.
#include <signal.h>
#include <sys/resource.h>

#include <ostream>
#include <string>

#include "evidence/fetch_journal.h"

namespace quillbank::evidence {

// A record in a test's failure message: its lineage and outcome, the payload by its length.
// gtest finds the printer by this name.
inline void PrintTo(const FetchRecord& record, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << "{row " << record.exportRow << ", " << (record.store == Store::apple ? "apple " : "google ") << record.fetchID
       << ", " << outcomeName(record.outcome) << ", payload of " << record.payload.size() << " bytes, user "
       << record.appUserID << ", type " << static_cast<int>(record.productType) << "}";
}

}  // namespace quillbank::evidence

namespace quillbank::evidence::files_support {

inline FetchRecord fetched(int64_t row, Store store, std::string id, std::string payload, std::string user,
                           ProductType type = ProductType::unknown) {
  return {row, store, std::move(id), Outcome::fetched, std::move(payload), std::move(user), type};
}

inline FetchRecord refused(int64_t row, Store store, std::string id, Outcome outcome, std::string user = "user") {
  return {row, store, std::move(id), outcome, "", std::move(user), ProductType::unknown};
}

// Runs `action` with the file-size limit set to `bytes`, so that writes past it fail (EFBIG)
// rather than raise SIGXFSZ.
template <typename Action>
void withFileSizeLimit(rlim_t bytes, Action action) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  try {
    action();
  } catch (...) {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    throw;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
}

}  // namespace quillbank::evidence::files_support
