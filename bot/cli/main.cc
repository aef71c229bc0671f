// ferrow-cli: one build run from the command line.
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return ferrow::cli::RunCli(args, std::cin, std::cout, std::cerr);
}
