#include "cli/setup/google_credentials.h"

#include "platform/error.h"

namespace quillbank::cli {

ServiceAccountKey createGoogle(Runner&, const platform::Context&, const SetupOptions&, const std::string&,
                               const std::string&, const std::string&, const std::string&) {
  platform::fail(
      "creating a Google service account by signing in to Google is not available yet in this build; "
      "import an existing service-account key file with --service-account /path/key.json");
}

}  // namespace quillbank::cli
