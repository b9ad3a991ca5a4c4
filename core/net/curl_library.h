// libcurl, loaded when the first request or URL needs it instead of with the
// program: it and the TLS, LDAP, SSH and RTMP libraries it brings take tens
// of milliseconds to load and relocate, and most starts send no request.
//
//   const CurlLibrary& curl = *BQ_TRY(load_curl_library());
//   CURL* easy = curl.easy_init();
#pragma once

#include <curl/curl.h>

#include "core/utils/error.h"

namespace bq::net {

// The entry points the program uses, resolved by their libcurl names; each
// has the type of its declaration in <curl/curl.h>.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// Loads libcurl once per process, with its global set-up done; the same
// library, or the same error, every later call. Thread-safe.
Result<const CurlLibrary*> load_curl_library();

}  // namespace bq::net
