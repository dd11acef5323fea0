/*
 * Builds the transport that purchase submissions use; the send lambda shares ownership of one HTTP
 * client, so the client lives as long as any copy of that lambda.
 */
#include "service/receipt_transport.h"

#include <chrono>
#include <memory>

#include "platform/http.h"

namespace quillbank::service {

purchases::ReceiptTransport newReceiptTransport() {
  auto http = std::make_shared<platform::HttpClient>();
  purchases::ReceiptTransport transport;
  transport.send = [http](const platform::Context& context, const platform::HttpRequest& request) {
    return http->send(context, request);
  };
  transport.wait = platform::realWait();
  transport.now = [] { return std::chrono::system_clock::now(); };
  return transport;
}

}  // namespace quillbank::service
