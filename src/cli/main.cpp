#include <iostream>
#include <string_view>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  qel::cli::Env env{&std::cout, &std::cerr};
  int rc = qel::cli::Run(args, env);
  std::cout.flush();
  return rc;
}
