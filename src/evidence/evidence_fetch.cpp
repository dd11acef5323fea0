/*
 * Turns a transaction export into stored evidence. readExportPlan groups the rows into lineages,
 * and fetchEvidence sorts those the journal lacks into three task lists and runs one Fetch over
 * each non-empty list in turn. Inside a run, work asks the store and journals final answers, then
 * settle counts them and decides whether the dispatch goes on. The journal links the steps:
 * planning skips what it holds, workers append to it, and the purchase CSVs are written from its
 * records once nothing is left. An early end throws FetchStopped and keeps the journal.
 */
#include "evidence/evidence_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "evidence/store_settings.h"
#include "platform/dispatcher.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/url.h"

namespace quillbank::evidence {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

// One item of a dispatch: an Apple lineage, or a batch of Google lineages (one batchGet).
struct Task {
  Store store = Store::apple;
  std::vector<size_t> lineages;  // positions in the lineage table
  Environment first = Environment::production;
  bool fallback = false;  // Apple: ask the sandbox once when production does not know the ID
};

// The environment an Apple lineage is asked in first, and whether the sandbox may follow.
std::pair<Environment, bool> firstEnvironment(EnvironmentChoice choice, Environment hint) {
  // An explicit choice returns here whatever the export says; only automatic goes on to look at
  // the hint.
  switch (choice) {
    case EnvironmentChoice::production:
      return {Environment::production, false};
    case EnvironmentChoice::sandbox:
      return {Environment::sandbox, false};
    case EnvironmentChoice::automatic:
      break;
  }
  if (hint == Environment::sandbox) return {Environment::sandbox, false};
  if (hint == Environment::production) return {Environment::production, false};
  // With no usable hint, production comes first and the sandbox may follow. A hint, like an
  // explicit choice, rules the second request out.
  return {Environment::production, true};
}

std::string batchBaseURL(const std::string& packageName) {
  return std::string(kGooglePlayOrigin) + "/androidpublisher/v3/applications/" + platform::pathEscape(packageName) +
         "/orders:batchGet";
}

// Rounds up so that a wait never ends before the instant: 1.2 ms left becomes 2 ms. An instant
// already past gives zero, not a negative wait.
milliseconds untilThen(Clock::time_point until, Clock::time_point now) {
  return until <= now ? milliseconds(0) : std::chrono::ceil<milliseconds>(until - now);
}

std::string storeTitle(Store store) { return store == Store::apple ? "the App Store" : "Google Play"; }

// This class runs one dispatch over tasks of one store and one pace, and journals every answer.
class Fetch : private platform::DispatchPlan {
 public:
  Fetch(const platform::Context& context, const LineageTable& lineages, const FetchSettings& settings,
        FetchClients& clients, FetchJournal& journal, FetchObserver& observer, int64_t& done, int64_t total)
      : context_(context),
        lineages_(lineages),
        settings_(settings),
        clients_(clients),
        journal_(journal),
        observer_(observer),
        done_(done),
        total_(total) {}

  void run(const std::vector<Task>& tasks, double rate) {
    tasks_ = &tasks;
    // One slot for each worker index, made before the dispatch starts. The vector is not resized
    // during the run, so references into it stay valid.
    workers_.assign(static_cast<size_t>(settings_.parallel), {});
    platform::DispatchSettings pace;
    pace.parallel = settings_.parallel;
    pace.rate = rate;
    pace.now = settings_.now;
    pace.wait = settings_.wait;
    // The base class is private, so the conversion has to happen inside this class; make_unique
    // could not do it from a Fetch reference.
    platform::DispatchPlan& plan = *this;
    dispatcher_ = std::make_unique<platform::Dispatcher>(context_, std::move(pace), plan);
    dispatcher_->run(tasks.size());
  }

  // Why the dispatch ended early, when it did; and the lineages left for a later run.
  const std::string& stopMessage() const { return stop_; }
  int64_t left() const { return left_; }

 private:
  struct Worker {
    std::vector<FetchResult> results;  // one per lineage of its task
    std::string stop;                  // the reason this task ends the dispatch
  };

  // Nothing is skipped at this point, because planTasks has already left out the lineages that the
  // journal holds.
  Turn consider(size_t) override { return Turn::send; }

  void work(int index, size_t item) override {
    Worker& worker = workers_[static_cast<size_t>(index)];
    // The slot still holds the results of its previous task; without this reset, settle would
    // count them again.
    worker = {};
    const Task& task = (*tasks_)[item];
    if (task.store == Store::apple) {
      worker.results.push_back(fetchApple(task, worker));
    } else {
      worker.results = fetchGoogle(task, worker);
    }
    // Results stand in the order of the task's lineages, so one index serves both. Only final
    // answers are journaled; a transient, throttled or stopped one leaves no record, which is what
    // makes a later resume plan that lineage again.
    for (size_t i = 0; i < task.lineages.size(); ++i) {
      FetchResult& result = worker.results[i];
      if (result.kind != FetchKind::fetched && result.kind != FetchKind::permanent) continue;
      Lineage lineage = lineages_.at(task.lineages[i]);
      FetchRecord record;
      record.exportRow = lineage.line;
      record.store = lineage.store;
      record.fetchID = std::string(lineage.fetchId);
      // A permanent refusal is recorded with its own outcome, such as notFound, so a resume does
      // not ask for it again.
      record.outcome = result.kind == FetchKind::fetched ? evidence::Outcome::fetched : result.outcome;
      // The payload can be moved out because settle reads only the kind and the message of a
      // result.
      record.payload = std::move(result.payload);
      record.appUserID = std::string(lineage.appUserId);
      record.productType = lineage.productType;
      journal_.append(std::move(record));
    }
  }

  // Counts what work left in the slot; final answers were appended to the journal before this. For
  // a batch of 50 with 48 final answers and 2 transient ones, done_ grows by 48, left_ by 2, and
  // the item is reported as failed.
  Outcome settle(int index, size_t) override {
    Worker& worker = workers_[static_cast<size_t>(index)];
    bool left = false;
    for (const FetchResult& result : worker.results) {
      if (result.kind == FetchKind::fetched || result.kind == FetchKind::permanent) {
        ++done_;
        ++sent_;
        continue;
      }
      left = true;
      ++left_;
      // A reason already set by again, for too long a pause, or by an earlier result is kept; the
      // first one wins.
      if (result.kind == FetchKind::stop && worker.stop.empty()) worker.stop = result.message;
    }
    observer_.answered(done_, total_, sent_);
    // When only the context ended, stop_ stays empty, and fetchEvidence takes its message from the
    // context instead.
    if (!worker.stop.empty() || context_.done()) {
      if (stop_.empty()) stop_ = worker.stop;
      return Outcome::stop;
    }
    return left ? Outcome::failed : Outcome::done;
  }

  void windowChanged(int window) override { observer_.windowChanged(window); }

  // After a failed attempt: waits as the failure asks and says whether to try again.
  bool again(Store store, const FetchResult& result, int& attempts, int& throttles, Worker& worker) {
    const FetchLimits& limits = settings_.limits;
    if (result.kind == FetchKind::transient) {
      // The count includes the first request. With 3 attempts and waits of 1 s and 2 s, the first
      // failure waits 1 s, the second 2 s, and the third gives up. If more attempts are allowed
      // than waits listed, the last wait repeats. The test for an empty list also keeps size() - 1
      // from wrapping around.
      if (++attempts >= limits.attempts || limits.backoff.empty()) return false;
      milliseconds wait = limits.backoff[std::min(static_cast<size_t>(attempts - 1), limits.backoff.size() - 1)];
      dispatcher_->note([&] { observer_.retrying(store, result.status, wait); });
      return dispatcher_->nextRequest(wait);
    }
    // Throttles have a count of their own and use up no attempts. With a limit of 20, the
    // twenty-first gives up.
    if (result.kind != FetchKind::throttled || ++throttles > limits.throttlesPerLineage) return false;
    Clock::time_point now = settings_.now();
    Clock::time_point until = result.resumeAt.value_or(now + limits.throttleDefault);
    milliseconds wait = untilThen(until, now);
    // A pause of exactly the limit is still accepted. Beyond it, setting worker.stop makes settle
    // end the whole dispatch, not just this task.
    if (wait > limits.longestPause) {
      worker.stop = fmt::format(
          "{} asked to pause for longer than {} minutes; the evidence fetched so far is kept: run again later with "
          "--resume",
          storeTitle(store), limits.longestPause.count());
      return false;
    }
    // The pause is given to the dispatcher, which shares it between the requests, so this task
    // passes no wait of its own to nextRequest.
    dispatcher_->throttled(until, [&] { observer_.paused(store, wait); });
    return dispatcher_->nextRequest();
  }

  // Asks for one lineage until the answer is final, the store says stop, or again gives up. In
  // that last case the result is still transient or throttled, so work does not journal it.
  FetchResult fetchApple(const Task& task, Worker& worker) {
    Lineage lineage = lineages_.at(task.lineages.front());
    Environment environment = task.first;
    bool fellBack = false;
    int attempts = 0, throttles = 0;
    for (;;) {
      FetchResult result = clients_.apple->fetch(context_, lineage.fetchId, environment);
      if (result.kind == FetchKind::permanent && result.outcome == evidence::Outcome::notFound && task.fallback &&
          !fellBack) {
        // Production answers "not found" for a sandbox transaction: the sandbox is asked once.
        fellBack = true;
        // The change lasts for the rest of the loop, so later retries ask the sandbox too. The
        // move itself uses up no attempt.
        environment = Environment::sandbox;
        // Returning production's "not found" here would journal it as final although the sandbox
        // was never asked; a transient result leaves the lineage for a resume.
        if (!dispatcher_->nextRequest()) return FetchResult::transient("the fetch stopped");
        continue;
      }
      if (result.kind == FetchKind::fetched || result.kind == FetchKind::permanent || result.kind == FetchKind::stop ||
          !again(Store::apple, result, attempts, throttles, worker)) {
        return result;
      }
    }
  }

  // Fetches one batch in rounds, each asking only for the orders still without a final answer.
  // Both results and pending use positions within the task, so answers that arrived in an earlier
  // round are kept.
  std::vector<FetchResult> fetchGoogle(const Task& task, Worker& worker) {
    std::vector<FetchResult> results(task.lineages.size());
    std::vector<size_t> pending(task.lineages.size());
    for (size_t i = 0; i < pending.size(); ++i) pending[i] = i;
    int attempts = 0, throttles = 0;
    for (;;) {
      std::vector<OrderRequest> requests;
      for (size_t i : pending) {
        Lineage lineage = lineages_.at(task.lineages[i]);
        requests.push_back({std::string(lineage.fetchId), std::string(lineage.productId)});
      }
      bool first = true;  // the dispatcher paced the first call; halving's further calls are paced here
      auto call = [&](const std::vector<std::string>& ids) {
        if (!first && !dispatcher_->nextRequest()) {
          BatchAnswer stopped;
          stopped.failure = FetchResult::transient("the fetch stopped");
          return stopped;
        }
        first = false;
        return clients_.google->batchGet(context_, ids);
      };
      std::vector<FetchResult> answers = fetchOrders(requests, call);
      std::vector<size_t> still;
      const FetchResult* failure = nullptr;
      // Answer k belongs to pending[k], not to position k. If only position 1 of three fails,
      // pending becomes {1}, and the next round's answers[0] goes to results[1].
      for (size_t k = 0; k < pending.size(); ++k) {
        results[pending[k]] = std::move(answers[k]);
        const FetchResult& result = results[pending[k]];
        if (result.kind == FetchKind::fetched || result.kind == FetchKind::permanent) continue;
        still.push_back(pending[k]);
        // The first failure speaks for the round, so a round costs one attempt or one throttle
        // however many orders failed. The pointer goes into results, which is never resized, and
        // so outlives the moves from answers.
        if (!failure) failure = &result;
      }
      pending = std::move(still);
      // The empty test must come first: failure is null when no order is pending.
      if (pending.empty() || failure->kind == FetchKind::stop ||
          !again(Store::google, *failure, attempts, throttles, worker)) {
        return results;
      }
    }
  }

  platform::Context context_;
  const LineageTable& lineages_;
  const FetchSettings& settings_;
  FetchClients& clients_;
  FetchJournal& journal_;
  FetchObserver& observer_;
  // Refers to fetchEvidence's own count, so progress carries on from one dispatch to the next.
  int64_t& done_;
  int64_t total_;
  int64_t sent_ = 0;
  int64_t left_ = 0;
  std::string stop_;
  const std::vector<Task>* tasks_ = nullptr;
  std::vector<Worker> workers_;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
};

// The tasks of the lineages the journal does not hold yet: Apple's by the environment asked
// first, Google's in batches.
struct TaskLists {
  std::vector<Task> appleProduction, appleSandbox, google;
};

TaskLists planTasks(const LineageTable& lineages, const FetchJournal& journal, EnvironmentChoice choice,
                    const std::string& googleBaseURL) {
  TaskLists lists;
  std::vector<OrderRequest> orders;
  // The batches come back as requests, not positions; this map leads from an order ID back to its
  // lineage.
  std::unordered_map<std::string, size_t> orderLineage;
  for (size_t i = 0; i < lineages.size(); ++i) {
    Lineage lineage = lineages.at(i);
    if (journal.find(lineage.store, lineage.fetchId)) continue;
    if (lineage.store == Store::apple) {
      auto [first, fallback] = firstEnvironment(choice, lineage.environment);
      Task task{Store::apple, {i}, first, fallback};
      (first == Environment::sandbox ? lists.appleSandbox : lists.appleProduction).push_back(std::move(task));
      continue;
    }
    // An order ID already planned is not asked for twice.
    if (!orderLineage.emplace(std::string(lineage.fetchId), i).second) continue;
    orders.push_back({std::string(lineage.fetchId), std::string(lineage.productId)});
  }
  for (const auto& batch : splitOrderBatches(orders, googleBaseURL.size())) {
    // fetchGoogle reads neither the environment nor the fallback flag, so these values only fill
    // the fields.
    Task task{Store::google, {}, Environment::unknown, false};
    for (const auto& request : batch) task.lineages.push_back(orderLineage.at(request.orderID));
    lists.google.push_back(std::move(task));
  }
  return lists;
}

}  // namespace

ExportPlan readExportPlan(const platform::Context& context, const std::string& path, const ExportLimits& limits) {
  platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) platform::fail("could not open the transaction export; check its path and permissions");
  struct stat info {};
  // Checks the open descriptor and not the path, so the file examined is the one that is read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    platform::fail("the transaction export must be a regular file");
  }
  ExportPlan plan;
  plan.lineages = std::make_unique<LineageTable>();
  LineageTable& table = *plan.lineages;
  plan.summary = readExport(
      platform::fileDescriptorSource(file.get()), [&table](const ExportRow& row) { table.add(row); }, limits, &context);
  return plan;
}

// Counts every lineage, journaled or not, with one request for each Apple lineage; retries,
// sandbox fallbacks and extra calls for split batches are not included.
FetchEstimate estimateFetch(const ExportPlan& plan, EnvironmentChoice environment, double rate,
                            const std::string& packageName) {
  FetchEstimate estimate;
  int64_t production = 0, sandbox = 0;
  std::vector<OrderRequest> orders;
  for (size_t i = 0; i < plan.lineages->size(); ++i) {
    Lineage lineage = plan.lineages->at(i);
    if (lineage.store == Store::google) {
      orders.push_back({std::string(lineage.fetchId), std::string(lineage.productId)});
    } else if (firstEnvironment(environment, lineage.environment).first == Environment::sandbox) {
      ++sandbox;
    } else {
      ++production;
    }
  }
  estimate.appleRequests = production + sandbox;
  estimate.googleRequests = static_cast<int64_t>(splitOrderBatches(orders, batchBaseURL(packageName).size()).size());
  // The two times add up because the runs follow each other. At rate 40, 3900 production requests
  // and 100 batches take 100 s, and 40 sandbox requests at 4 a second take 10 s: 110 s. A rate of
  // zero leaves the time at 0 and avoids the division.
  if (rate > 0) {
    estimate.seconds = static_cast<double>(production + estimate.googleRequests) / rate +
                       static_cast<double>(sandbox) / (rate * kSandboxShare);
  }
  return estimate;
}

StoreCounts countRecords(const std::vector<FetchRecord>& records, Store store) {
  StoreCounts counts;
  for (const FetchRecord& record : records) {
    if (record.store != store) continue;
    ++counts.lineages;
    if (record.outcome == Outcome::fetched) {
      ++counts.fetched;
    } else if (record.outcome == Outcome::notFound) {
      ++counts.notFound;
    } else {
      // Any outcome other than fetched or notFound counts as refused, including one added later.
      ++counts.refused;
    }
  }
  return counts;
}

FetchReport fetchEvidence(const platform::Context& context, const ExportPlan& plan, FetchSettings settings,
                          FetchClients& clients, FetchObserver& observer) {
  // The value sizes the worker slots, so it must be at least 1.
  settings.parallel = std::clamp(settings.parallel, 1, kMaxFetchParallel);
  // Has to be set before the journal is opened, since the binding is what ties a journal to its
  // export.
  settings.binding.exportDigest = plan.summary.digest;
  // The purchase CSV is written as a new file once every lineage has its answer: a name already
  // taken is refused before a single request, not after all of them.
  struct stat taken {};
  // lstat does not follow links, so even a link that points nowhere counts as a taken name.
  if (::lstat(settings.output.c_str(), &taken) == 0) {
    platform::fail("%s already exists; the purchase CSV is written as a new file: choose another --output",
                   settings.output);
  }
  auto journal = FetchJournal::open(settings.output, settings.binding, settings.resume);
  const LineageTable& lineages = *plan.lineages;

  std::string googleBase = clients.google ? clients.google->batchBaseURL() : batchBaseURL(settings.binding.packageName);
  TaskLists tasks = planTasks(lineages, *journal, settings.environment, googleBase);
  // Credentials are checked against the planned tasks, not the whole export: a resume with only
  // Google orders left needs no App Store client.
  if ((!tasks.appleProduction.empty() || !tasks.appleSandbox.empty()) && !clients.apple) {
    platform::fail("the export holds App Store purchases but no App Store credential was given");
  }
  if (!tasks.google.empty() && !clients.google) {
    platform::fail("the export holds Google Play purchases but no Google Play credential was given");
  }

  int64_t total = static_cast<int64_t>(lineages.size());
  int64_t done = static_cast<int64_t>(journal->records().size());
  int64_t left = 0;
  std::string stop;
  // The lists run one after another, each at its own pace: with a rate of 40, the sandbox list
  // gets 4 requests a second.
  const std::pair<const std::vector<Task>*, double> runs[] = {
      {&tasks.appleProduction, settings.rate},
      {&tasks.appleSandbox, settings.rate * kSandboxShare},
      {&tasks.google, settings.rate},
  };
  for (const auto& [list, rate] : runs) {
    if (list->empty()) continue;
    Fetch fetch(context, lineages, settings, clients, *journal, observer, done, total);
    fetch.run(*list, rate);
    left += fetch.left();
    stop = fetch.stopMessage();
    // An early end also keeps the remaining lists from starting, so left does not cover them; the
    // two throws below therefore come before the test of left.
    if (!stop.empty() || context.done()) break;
  }
  if (!stop.empty()) throw FetchStopped(stop);
  if (context.done()) {
    throw FetchStopped(context.errorText() + "; the evidence fetched so far is kept: run again with --resume");
  }
  if (left > 0) {
    throw FetchStopped(fmt::format(
        "{} of {} purchase lineages could not be fetched (network failures or store errors); the rest is kept: run "
        "again with --resume to fetch them",
        left, total));
  }

  FetchReport report;
  report.outputs = writePurchaseOutputs(settings.output, journal->records(), settings.limits.outputs);
  report.apple = countRecords(journal->records(), Store::apple);
  report.google = countRecords(journal->records(), Store::google);
  // The lineage totals come from the export's table and replace the numbers counted from the
  // records.
  report.apple.lineages = lineages.count(Store::apple);
  report.google.lineages = lineages.count(Store::google);
  // Comes last so that the journal is still there for a resume if writing the outputs throws.
  journal->finish();
  return report;
}

}  // namespace quillbank::evidence
