/*
 * Opens the first library that loads, keeps the reason of the first failed lookup in it, and has
 * Done turn that into the error.
 */
#include "base/dynlib.h"

#include <dlfcn.h>

namespace qel {
namespace {

std::string dlWhy() {
  // Called once and kept, since dlerror clears its message as it returns it.
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

Result<DynLib> DynLib::Open(std::string_view what, std::initializer_list<const char*> names) {
  std::string why;
  for (const char* name : names) {
    if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return DynLib(lib, what);
    std::string now = dlWhy();
    if (why.empty()) why = std::move(now);
  }
  return Fail("{} could not be loaded: {}", what, why.empty() ? "no library named" : why);
}

void* DynLib::symbol(const char* name) {
  void* p = ::dlsym(lib_, name);
  // The fallback text leaves this non-empty even when dlerror gives null, so Bind and Done still
  // see the miss.
  if (p == nullptr) missing_ = dlWhy();
  return p;
}

Status DynLib::Done() {
  if (missing_.empty()) return Ok();
  ::dlclose(lib_);
  lib_ = nullptr;
  return Fail("{} could not be loaded: {}", what_, missing_);
}

}  // namespace qel
