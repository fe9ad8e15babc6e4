// The qel executable: hands its arguments and the real environment to Main.

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = qel::cli::Main(args, qel::cli::System(), std::cerr);
  std::cout.flush();
  return rc;
}
