/*
 * Fills a table of libcurl function pointers by name at run time and shares one started copy
 * across the process. OpenCurl builds a table, and LoadCurl calls it once, starts the library and
 * keeps the outcome, success or error.
 */
#include "base/libcurl.h"

#include "base/dynlib.h"

namespace qel {

Result<Curl> OpenCurl(std::initializer_list<const char*> names) {
  auto lib = DynLib::Open("libcurl", names);
  QEL_TRY(lib);
  Curl c;
  lib->Bind("curl_global_init", c.global_init);
  lib->Bind("curl_easy_init", c.easy_init);
  lib->Bind("curl_easy_reset", c.easy_reset);
  lib->Bind("curl_easy_cleanup", c.easy_cleanup);
  lib->Bind("curl_easy_setopt", c.easy_setopt);
  lib->Bind("curl_easy_perform", c.easy_perform);
  lib->Bind("curl_easy_getinfo", c.easy_getinfo);
  lib->Bind("curl_easy_strerror", c.easy_strerror);
  lib->Bind("curl_slist_append", c.slist_append);
  lib->Bind("curl_slist_free_all", c.slist_free_all);
  lib->Bind("curl_multi_init", c.multi_init);
  lib->Bind("curl_multi_cleanup", c.multi_cleanup);
  lib->Bind("curl_multi_add_handle", c.multi_add_handle);
  lib->Bind("curl_multi_remove_handle", c.multi_remove_handle);
  lib->Bind("curl_multi_perform", c.multi_perform);
  lib->Bind("curl_multi_poll", c.multi_poll);
  lib->Bind("curl_multi_info_read", c.multi_info_read);
  lib->Bind("curl_url", c.url_new);
  lib->Bind("curl_url_set", c.url_set);
  lib->Bind("curl_url_get", c.url_get);
  lib->Bind("curl_url_cleanup", c.url_cleanup);
  lib->Bind("curl_free", c.free);
  // Checked after the last Bind, so a table is returned only once the lookups as a whole have
  // passed.
  QEL_TRY(lib->Done());
  return c;
}

Result<const Curl*> LoadCurl() {
  // Never destroyed: a handle may still be cleaned up by an object that outlives the statics at exit.
  static const Result<Curl>* loaded = [] {
    // The versioned name comes first because the plain one is usually installed only with
    // development packages.
    auto c = OpenCurl({"libcurl.so.4", "libcurl.so"});
    // A failed load skips the start, whose pointer would be missing, and keeps its own error.
    if (c && c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c = Fail("libcurl could not start");
    return new Result<Curl>(std::move(c));
  }();
  // A failure is kept too, so later calls don't retry.
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace qel
