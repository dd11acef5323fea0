#include "platform/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/error.h"

namespace quillbank::platform {

namespace {

// The name the library is installed under (its soname), never a path from outside.
constexpr const char* kLibraryName = "libcurl.so.4";

[[noreturn]] void cannotLoad(const std::string& what) {
  throw Error("could not load " + std::string(kLibraryName) + " (" + what + "); reinstall libcurl4");
}

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) cannotLoad(std::string("missing ") + name);
  function = reinterpret_cast<Function>(symbol);
}

CurlLibrary loadCurl() {
  // Kept loaded for the rest of the run: connections and TLS state outlive any one client.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    cannotLoad(reason ? reason : "not found");
  }
  CurlLibrary curl{};
  resolve(library, "curl_easy_init", curl.easyInit);
  resolve(library, "curl_easy_cleanup", curl.easyCleanup);
  resolve(library, "curl_easy_reset", curl.easyReset);
  resolve(library, "curl_easy_setopt", curl.easySetopt);
  resolve(library, "curl_easy_perform", curl.easyPerform);
  resolve(library, "curl_easy_getinfo", curl.easyGetinfo);
  resolve(library, "curl_easy_strerror", curl.easyStrerror);
  resolve(library, "curl_slist_append", curl.slistAppend);
  resolve(library, "curl_slist_free_all", curl.slistFreeAll);
  resolve(library, "curl_getdate", curl.getdate);
  decltype(&::curl_global_init) globalInit = nullptr;
  resolve(library, "curl_global_init", globalInit);
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) cannotLoad("initialization failed");
  return curl;
}

}  // namespace

const CurlLibrary& curlLibrary() {
  // A failed load throws out of the initializer, so the next call tries again.
  static const CurlLibrary kLibrary = loadCurl();
  return kLibrary;
}

}  // namespace quillbank::platform
