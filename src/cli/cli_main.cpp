// moravend-cli: the console program. Everything happens in cli::main.
#include "cli/cli.hpp"

int main(int argc, char** argv) { return cli::main(argc, argv); }
