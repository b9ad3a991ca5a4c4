/*
 * Loads libcurl with dlopen on first use, fills a table of function pointers by symbol name and
 * then runs libcurl's global set-up. Table and error text live together in one static that lasts
 * until the process exits, so the pointer handed to callers stays valid. A failed load is kept too
 * and is not retried.
 */
#include "core/net/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <string>

namespace bq::net {

namespace {

// The soname of the libcurl ABI that <curl/curl.h> declares.
constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The library may be used only while error is empty; after a failure some pointers can still be
// null.
struct Loaded {
  CurlLibrary library;
  std::string error;
};

template <class Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& error) {
  // Fn is deduced from the slot, so the address takes the type declared in curl.h; dlsym itself
  // checks only the name.
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (!slot) error = fmt::format("libcurl has no {}", name);
  return slot != nullptr;
}

Loaded load() {
  Loaded loaded;
  // Never unloaded: its handles may live until the process ends.
  void* handle = ::dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once and kept, because dlerror clears its message when called.
    const char* why = ::dlerror();
    loaded.error = fmt::format("cannot load {}: {}", kCurlLibraryName, why ? why : "unknown error");
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& e = loaded.error;
  // The chain stops at the first missing name, so error keeps that one: without curl_multi_poll,
  // the slots from multi_info_read onwards stay null.
  const bool all = resolve(handle, "curl_global_init", c.global_init, e) &&
                   resolve(handle, "curl_easy_init", c.easy_init, e) &&
                   resolve(handle, "curl_easy_cleanup", c.easy_cleanup, e) &&
                   resolve(handle, "curl_easy_setopt", c.easy_setopt, e) &&
                   resolve(handle, "curl_easy_getinfo", c.easy_getinfo, e) &&
                   resolve(handle, "curl_easy_pause", c.easy_pause, e) &&
                   resolve(handle, "curl_easy_strerror", c.easy_strerror, e) &&
                   resolve(handle, "curl_multi_init", c.multi_init, e) &&
                   resolve(handle, "curl_multi_cleanup", c.multi_cleanup, e) &&
                   resolve(handle, "curl_multi_add_handle", c.multi_add_handle, e) &&
                   resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, e) &&
                   resolve(handle, "curl_multi_perform", c.multi_perform, e) &&
                   resolve(handle, "curl_multi_poll", c.multi_poll, e) &&
                   resolve(handle, "curl_multi_info_read", c.multi_info_read, e) &&
                   resolve(handle, "curl_slist_append", c.slist_append, e) &&
                   resolve(handle, "curl_slist_free_all", c.slist_free_all, e) &&
                   resolve(handle, "curl_url", c.url, e) &&
                   resolve(handle, "curl_url_cleanup", c.url_cleanup, e) &&
                   resolve(handle, "curl_url_get", c.url_get, e) &&
                   resolve(handle, "curl_url_set", c.url_set, e) &&
                   resolve(handle, "curl_url_strerror", c.url_strerror, e) &&
                   resolve(handle, "curl_free", c.free, e);
  if (!all) return loaded;
  // Runs only once every slot is filled, since the failure path needs easy_strerror.
  if (CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loaded.error = fmt::format("cannot set up libcurl: {}", c.easy_strerror(code));
  }
  return loaded;
}

}  // namespace

Result<const CurlLibrary*> load_curl_library() {
  // Concurrent first callers wait for this initialisation, so load runs once.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return fail(loaded.error);
  return &loaded.library;
}

}  // namespace bq::net
