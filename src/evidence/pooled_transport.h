#pragma once
// The stores' real transport for a fetch with several requests in flight.
#include "evidence/store_exchange.h"

namespace quillbank::evidence {

// A transport over a pool of HTTP clients: each send borrows a client no other send is using and
// gives it back after, so that concurrent workers never share a connection and each connection is
// reused by the next request.
StoreTransport pooledTransport();

}  // namespace quillbank::evidence
