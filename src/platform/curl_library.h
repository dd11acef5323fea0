#pragma once
// libcurl, loaded when the first request is made. Most runs never make one (help, completion, the
// purchase preflight), and loading libcurl with the dozens of libraries it pulls in took longer
// than everything else such a run does before its real work.
#include <curl/curl.h>

namespace quillbank::platform {

// The libcurl functions this program calls.
struct CurlLibrary {
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_reset) easyReset;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_getdate) getdate;
};

// Loads and initializes libcurl on the first call (from any thread); later calls return the same
// functions. Throws platform::Error when the library or one of its functions cannot be found.
const CurlLibrary& curlLibrary();

}  // namespace quillbank::platform
