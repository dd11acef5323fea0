#pragma once
// How purchase submissions reach the service: the same kind of client as every other request to
// it, authenticated by the app secret the submission carries instead of a session.
#include "purchases/receipts.h"

namespace quillbank::service {

// A transport over an HTTP client of its own (no cookie store, one connection reused from request
// to request), with real waits and the system clock.
purchases::ReceiptTransport newReceiptTransport();

}  // namespace quillbank::service
