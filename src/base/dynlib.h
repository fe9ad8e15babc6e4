#pragma once
// A shared library opened when it is first needed rather than linked, and the functions looked up in it: linked,
// a library and what it pulls in are resolved at the start of every process, whether it is used or not.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel {

class DynLib {
 public:
  // The first of names that loads (looked up locally: nothing else in the process finds its functions through
  // it), or "<what> could not be loaded: <why the first one failed>", the others being fallbacks.
  static Result<DynLib> Open(std::string_view what, std::initializer_list<const char*> names);

  // fn set to the function named, of fn's type; once one is missing, the rest are left alone.
  template <typename F>
  void Bind(const char* name, F& fn) {
    if (missing_.empty()) fn = reinterpret_cast<F>(symbol(name));
  }
  // Ok when every function bound was found, the library then staying open for the life of the process; else the
  // library closed and "<what> could not be loaded: <why the first missing one was>".
  Status Done();

 private:
  DynLib(void* lib, std::string_view what) : lib_(lib), what_(what) {}
  void* symbol(const char* name);

  void* lib_ = nullptr;
  std::string what_, missing_;
};

}  // namespace qel
