/*
 * Pairs each store with its real client factory; neither runs here.
 */
#include "cli/setup/store_clients.h"

namespace quillbank::cli {

StoreClients defaultStoreClients() { return {defaultApple, signInToGoogle}; }

}  // namespace quillbank::cli
