// Resuming a checkpoint of arbitrary content: it opens or fails with one of the checkpoint's own
// messages, never crashes, and never keeps more than the complete lines it accepted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "purchases/checkpoint_journal.h"

namespace {

using namespace quillbank::purchases;

// Three rows, 2 to 4, whose digests are 64 a, b and c; the seeds use the same values.
std::vector<PurchaseRow> fixedRows() {
  std::vector<PurchaseRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].number = 2 + i;
    rows[i].digest = quillbank::platform::HexDigest(std::string(64, static_cast<char>('a' + i)));
  }
  return rows;
}

std::string checkpointPath() {
  static std::string path = [] {
    char pattern[] = "/tmp/qb-fuzz-checkpoint-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern) + "/progress.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<PurchaseRow> kRows = fixedRows();
  const std::string path = checkpointPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  try {
    auto journal = openPurchaseJournal(path, 1, std::string(64, 'f'), "https://api.example.test", std::string(64, 'k'),
                                       kRows, true);
    if (journal->completed.size() > kRows.size()) __builtin_trap();
    journal->close();
    struct stat info {};
    // Only a cut-off append is removed, and only from the end.
    if (::stat(path.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) > size) __builtin_trap();
  } catch (const CheckpointMismatchError& e) {
    // A refusal for other inputs names what differs, and shows the recorded origin only for it.
    const CheckpointMismatch& m = e.mismatch();
    if (!(m.unreadable || m.version || m.fileDigest || m.api || m.keyDigest)) __builtin_trap();
    if (!m.recordedAPI.empty() && !m.api) __builtin_trap();
  } catch (const quillbank::platform::Error& e) {
    if (std::string_view(e.what()).find("checkpoint") == std::string_view::npos) __builtin_trap();
  }
  if (::access((path + ".lock").c_str(), F_OK) == 0) __builtin_trap();  // no lock left behind
  return 0;
}
