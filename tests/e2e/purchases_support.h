#pragma once
// Shared pieces of the purchase-import end-to-end tests: CSV files, the command line of an import
// against the receipt fake, and reading the checkpoint back.
#include <openssl/evp.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/receipt_fake.h"
#include "fakes/support.h"
#include "purchases/purchase_fixtures.h"

namespace quillbank::testing::purchases_e2e {

using Json = nlohmann::ordered_json;

inline std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The submission JSON (the request body) of a Google row.
inline std::string googleBody(const std::string& user, const std::string& token,
                              const std::string& type = "subscription") {
  return R"({"platform":"google","app_user_id":")" + user + R"(","store_payload":")" + token + R"(","product_type":")" +
         type + "\"}";
}

// A CSV of Google rows, one per token, each for the user "user-<token>".
inline std::string googleCSV(const std::vector<std::string>& tokens) {
  std::string csv(quillbank::purchases::fixtures::kHeader);
  for (const auto& token : tokens) csv += quillbank::purchases::fixtures::googleRow("user-" + token, token);
  return csv;
}

// One purchase import: a config directory, a CSV file and a checkpoint path in a temporary
// directory, submitting to a receipt fake.
struct ImportSetup {
  TempDir dir;
  ReceiptFake fake;
  std::string csv = dir.file("purchases.csv");
  std::string checkpoint = dir.file("progress.jsonl");
  std::string config = dir.file("config");

  void writeCSV(const std::string& content) const { writeFile(csv, content); }

  std::vector<std::string> applyArgs(bool resume = false) const {
    std::vector<std::string> args = {"migrate",      "purchases", csv,         "--apply",    "--yes",
                                     "--checkpoint", checkpoint,  "--api-url", fake.origin()};
    if (resume) args.push_back("--resume");
    return args;
  }
  RunResult apply(bool resume = false, std::map<std::string, std::string> env = {}) const {
    env.emplace("QUILLBANK_APP_SECRET", ReceiptFake::kSecret);
    return runWithConfig(config, applyArgs(resume), env);
  }
  RunOptions applyOptions(bool resume = false) const {
    RunOptions options;
    options.args = applyArgs(resume);
    options.env = {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}, {"QUILLBANK_CONFIG_DIR", config}};
    return options;
  }

  // The checkpoint's lines, each parsed.
  std::vector<Json> checkpointLines() const {
    std::vector<Json> lines;
    std::istringstream in(readFile(checkpoint));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
};

inline Json failure(int row, int status, const std::string& message) {
  return Json{{"row", row}, {"http_status", status}, {"message", message}};
}

inline Json report(int accepted, int alreadyCompleted, const std::string& checkpoint, Json failed, int remaining) {
  return Json{{"accepted", accepted},     {"already_completed", alreadyCompleted},
              {"checkpoint", checkpoint}, {"failed", failed},
              {"remaining", remaining},   {"status", "finished"}};
}

constexpr const char* kNotAccepted =
    "Error: some purchases were not accepted; review the row report and resume the same file with --apply --resume "
    "--checkpoint\n";

}  // namespace quillbank::testing::purchases_e2e
