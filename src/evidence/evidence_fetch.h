#pragma once
// An evidence fetch from start to end: the export read into purchase lineages, the fetch journal
// created or resumed, each lineage still missing fetched from its store on one dispatcher (a window
// of requests in flight, one pause shared by all, a token-bucket rate, retries of transient
// failures), every answer journaled as it lands, and the purchase CSVs written once no lineage is
// left for a later attempt.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "evidence/apple_client.h"
#include "evidence/export_reader.h"
#include "evidence/fetch_journal.h"
#include "evidence/google_client.h"
#include "evidence/lineages.h"
#include "evidence/purchase_outputs.h"
#include "platform/context.h"

namespace quillbank::evidence {

// Which App Store environment is asked: `automatic` takes the export's is_sandbox when it has it,
// and otherwise asks production and, for an ID production does not know, the sandbox once.
enum class EnvironmentChoice { automatic, production, sandbox };

inline constexpr int kMaxFetchParallel = 32;
inline constexpr int kDefaultFetchParallel = 8;
// Apple allows 50 requests a second in production and a tenth of that in the sandbox; staying
// below keeps the hourly budget for the app's own server.
inline constexpr double kDefaultRate = 40;
inline constexpr double kSandboxShare = 0.1;

// The bounds and waits of a fetch; tests make them small or instant.
struct FetchLimits {
  ExportLimits exportLimits;
  OutputLimits outputs;
  int attempts = 3;  // of a lineage after network failures and server errors
  std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(1), std::chrono::seconds(2)};
  std::chrono::minutes longestPause{10};     // a store asking for more ends the run
  std::chrono::seconds throttleDefault{10};  // the pause of a 429 that names no instant
  int throttlesPerLineage = 20;
};

// This record is an export read and grouped: what a dry run shows and a fetch works from.
struct ExportPlan {
  ExportSummary summary;
  std::unique_ptr<LineageTable> lineages;

  bool holds(Store store) const { return lineages->count(store) > 0; }
};

// Reads the export at `path` (gzip or plain). Throws platform::Error.
ExportPlan readExportPlan(const platform::Context& context, const std::string& path, const ExportLimits& limits = {});

// The requests a fetch of every lineage would make, and the time they take at the rate.
struct FetchEstimate {
  int64_t appleRequests = 0;
  int64_t googleRequests = 0;
  double seconds = 0;
};
FetchEstimate estimateFetch(const ExportPlan& plan, EnvironmentChoice environment, double rate,
                            const std::string& packageName);

// What the fetch shows as it goes; every call comes one at a time, in the order of events.
class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // `done` of `total` lineages have their answer (earlier runs' included); `sent` of them in this run.
  virtual void answered(int64_t done, int64_t total, int64_t sent) {}
  // A request waits `wait` before its next attempt (`status` 0: no answer), or all wait for a pause.
  virtual void retrying(Store store, int status, std::chrono::milliseconds wait) {}
  virtual void paused(Store store, std::chrono::milliseconds wait) {}
  virtual void windowChanged(int window) {}
};

// The store clients, made only for the stores the export holds; they may be called from several
// threads at once.
struct FetchClients {
  std::unique_ptr<AppleClient> apple;
  std::unique_ptr<GoogleClient> google;
};

struct FetchSettings {
  std::string output;  // --output; the journal is OUTPUT.partial
  bool resume = false;
  EnvironmentChoice environment = EnvironmentChoice::automatic;
  int parallel = kDefaultFetchParallel;
  double rate = kDefaultRate;  // production's; the sandbox gets kSandboxShare of it
  JournalBinding binding;      // the export digest is filled in from the plan
  FetchLimits limits;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  platform::Wait wait = platform::realWait();
};

// The counts of one store over every lineage recorded (earlier runs' included).
struct StoreCounts {
  int64_t lineages = 0;
  int64_t fetched = 0;
  int64_t notFound = 0;
  int64_t refused = 0;  // an invalid ID, another app's transaction, another product
};

struct FetchReport {
  StoreCounts apple, google;
  PurchaseOutputs outputs;
};

// The run ended before every lineage had its answer; the journal stays for a resume. The message
// says why and how to go on.
class FetchStopped : public platform::Error {
 public:
  using platform::Error::Error;
};

// Fetches every lineage of `plan` not yet in the journal, then writes the outputs and removes the
// journal. Throws JournalMismatchError when a resume meets another export's or app's journal,
// FetchStopped when a store refused the credential, asked for too long a pause, the context ended
// or some lineages failed for a transient reason, and platform::Error for the files.
FetchReport fetchEvidence(const platform::Context& context, const ExportPlan& plan, FetchSettings settings,
                          FetchClients& clients, FetchObserver& observer);

// The counts of one store as the journal's records give them.
StoreCounts countRecords(const std::vector<FetchRecord>& records, Store store);

}  // namespace quillbank::evidence
