#pragma once
// libcurl, opened the first time a request is made rather than linked: resolving it and the libraries it pulls
// in (TLS, LDAP, SSH, ...) was a good part of the start of every process, and few commands ever make a request.
// The header is kept for libcurl's types and constants; every call goes through the pointers below.

#include <curl/curl.h>

#include <initializer_list>
#include <type_traits>

#include "base/error.h"

namespace qel {

// The libcurl functions the program calls, typed from libcurl's own declarations. A pointer is named as the
// function less its "curl_" prefix (curl_url alone becomes url_new), which also keeps clear of the type-checking
// macros that curl.h defines for curl_easy_setopt and curl_easy_getinfo under GCC.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_url) url_new = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;

  // curl_easy_setopt, which reads its value through varargs by the option's kind: a long, a curl_off_t, or a
  // pointer (data, text or callback). An int would be read as a long, so it is refused here, where the
  // type-checking macros that no longer apply would have warned.
  template <typename T>
  CURLcode setopt(CURL* c, CURLoption option, T value) const {
    static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                      std::is_null_pointer_v<T>,
                  "a libcurl option takes a long, a curl_off_t or a pointer");
    return easy_setopt(c, option, value);
  }
};

// The process's libcurl, opened and started (curl_global_init) on the first call from any thread; later calls
// give the same one, or the same error: "libcurl could not be loaded: <why>", or "libcurl could not start".
Result<const Curl*> LoadCurl();

// Opens the first of these libraries that loads and looks up every function of Curl in it, without starting it.
// LoadCurl's own step, given names so that tests can try ones that fail.
Result<Curl> OpenCurl(std::initializer_list<const char*> names);

}  // namespace qel
