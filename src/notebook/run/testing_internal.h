#pragma once
// What the run tests share: the real nu that QEL_NU names (a test that needs it skips without it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qel::notebook::testing {

inline std::string nuPath() {
  const char* p = std::getenv("QEL_NU");
  return p == nullptr ? std::string() : std::string(p);
}

}  // namespace qel::notebook::testing

#define NEED_NU() \
  if (::qel::notebook::testing::nuPath().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu"
