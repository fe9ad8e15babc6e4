#include "base/libcurl.h"

#include <dlfcn.h>

#include <string>

namespace qel {

namespace {

template <typename F>
bool bind(void* lib, const char* name, F& out) {
  void* p = ::dlsym(lib, name);
  out = reinterpret_cast<F>(p);
  return p != nullptr;
}

std::string lastDlError() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

Result<Curl> OpenCurl(std::initializer_list<const char*> names) {
  void* lib = nullptr;
  std::string why;
  for (const char* name : names) {
    // Local: nothing else in the process should find libcurl's symbols through this handle.
    lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) break;
    // The first library's reason is kept: it is the one normally present, the others are fallbacks.
    std::string now = lastDlError();
    if (why.empty()) why = std::move(now);
  }
  if (lib == nullptr) return Fail("libcurl could not be loaded: {}", why.empty() ? "no library named" : why);

  Curl c;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& fn) {
    if (missing == nullptr && !bind(lib, name, fn)) missing = name;
  };
  need("curl_global_init", c.global_init);
  need("curl_easy_init", c.easy_init);
  need("curl_easy_reset", c.easy_reset);
  need("curl_easy_cleanup", c.easy_cleanup);
  need("curl_easy_setopt", c.easy_setopt);
  need("curl_easy_perform", c.easy_perform);
  need("curl_easy_getinfo", c.easy_getinfo);
  need("curl_easy_strerror", c.easy_strerror);
  need("curl_slist_append", c.slist_append);
  need("curl_slist_free_all", c.slist_free_all);
  need("curl_multi_init", c.multi_init);
  need("curl_multi_cleanup", c.multi_cleanup);
  need("curl_multi_add_handle", c.multi_add_handle);
  need("curl_multi_remove_handle", c.multi_remove_handle);
  need("curl_multi_perform", c.multi_perform);
  need("curl_multi_poll", c.multi_poll);
  need("curl_multi_info_read", c.multi_info_read);
  need("curl_url", c.url_new);
  need("curl_url_set", c.url_set);
  need("curl_url_get", c.url_get);
  need("curl_url_cleanup", c.url_cleanup);
  need("curl_free", c.free);
  if (missing != nullptr) {
    std::string why = lastDlError();
    ::dlclose(lib);
    return Fail("libcurl could not be loaded: {}", why);
  }
  return c;  // the library stays open for the life of the process
}

Result<const Curl*> LoadCurl() {
  // Never destroyed: a handle may still be cleaned up by an object that outlives the statics at exit.
  static const Result<Curl>* loaded = [] {
    auto c = OpenCurl({"libcurl.so.4", "libcurl.so"});
    if (c && c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c = Fail("libcurl could not start");
    return new Result<Curl>(std::move(c));
  }();
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace qel
