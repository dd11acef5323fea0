#pragma once
// Pieces of the `setup google` create-path tests: the Google fake next to the QuillBank fake,
// browser stand-ins, and a run at a terminal whose error output can be read while it runs.
#include <functional>
#include <map>
#include <string>

#include "e2e/setup_support.h"
#include "fakes/google_fake.h"

namespace quillbank::testing {

// Every secret the Google side of setup handles; none may appear in any output.
inline std::vector<std::string> googleSecrets() {
  return {GoogleFake::kClientSecret, GoogleFake::kAccessToken, GoogleFake::kRefreshToken, GoogleFake::kCode};
}

inline void expectNoGoogleSecretIn(const RunResult& result) {
  for (const auto& secret : googleSecrets()) {
    EXPECT_EQ(result.all().find(secret), std::string::npos) << "leaked " << secret << ":\n" << result.all();
  }
}

// A shell script that follows the authorization URL with curl (the fake redirects it to the
// loopback callback) FAKE_BROWSER_TIMES times, appending each final status to FAKE_BROWSER_LOG and
// keeping each page in FAKE_BROWSER_LOG.pageN.
std::string writeCurlBrowser(const TempDir& dir);
// A wrapper that runs headless Chromium on the URL and writes the page it shows to CHROMIUM_DOM.
std::string writeChromiumBrowser(const TempDir& dir);

// Runs at a pseudo-terminal; `watch` sees standard error as it grows until it returns true.
RunResult runWatchingErrors(const RunOptions& options, const std::function<bool(const std::string&)>& watch);

// Follows an authorization URL of the fake by hand: the redirect, then the loopback callback.
// Returns the callback's status and page.
std::pair<int, std::string> followByHand(const std::string& url);

}  // namespace quillbank::testing
