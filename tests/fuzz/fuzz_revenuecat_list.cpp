// Feeds arbitrary RevenueCat answers and next_page links to the paged list reader. The input is a
// sequence of answers separated by "\n--\n": an answer starting with "L" is a page with one item
// whose next_page is the rest of the answer; "429" is a rate-limit answer; anything else is a raw
// body. Only the client's own errors may come out; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "revenuecat/client.h"
#include "revenuecat/origin.h"

namespace {

using quillbank::platform::HttpRequest;
using quillbank::platform::HttpResponse;
using quillbank::platform::Json;

std::vector<std::string> answers(std::string_view data) {
  std::vector<std::string> parts;
  const std::string_view separator = "\n--\n";
  while (parts.size() < 64) {
    auto at = data.find(separator);
    parts.emplace_back(data.substr(0, at));
    if (at == std::string_view::npos) break;
    data.remove_prefix(at + separator.size());
  }
  return parts;
}

HttpResponse respond(const std::string& answer) {
  HttpResponse response;
  response.status = 200;
  if (answer == "429") {
    response.status = 429;
    response.headers = {{"Retry-After", "1"}};
  } else if (!answer.empty() && answer[0] == 'L') {
    Json page = {{"items", Json::array({{{"id", "a"}, {"position", 1}}})}, {"next_page", answer.substr(1)}};
    response.body = page.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    response.body = answer;
  }
  return response;
}

template <typename Item>
void readList(const std::vector<std::string>& script, const std::string& path) {
  size_t next = 0;
  quillbank::revenuecat::Client client(
      "sk_fuzz", "https://api.revenuecat.com", [&](const quillbank::platform::Context&, const HttpRequest& request) {
        if (request.url.rfind("https://api.revenuecat.com/v2/", 0) != 0) __builtin_trap();
        return next < script.size() ? respond(script[next++]) : respond(R"({"items":[]})");
      });
  client.wait = [](const quillbank::platform::Context&, std::chrono::milliseconds) { return true; };
  try {
    client.list<Item>(quillbank::platform::Context(), path);
  } catch (const quillbank::platform::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto script = answers(input);
  readList<quillbank::revenuecat::Package>(script, "/v2/projects/p1/offerings/o1/packages");
  readList<quillbank::revenuecat::Association>(script, "/v2/projects/p1/packages/k1/products?app_id=a%20b");
  try {
    quillbank::revenuecat::apiOrigin(script.front());
  } catch (const quillbank::platform::Error&) {
  }
  return 0;
}
