// Entry point of moravend-desk: everything starts in lib::run.
#include "lib/lib.hpp"

int main(int argc, char** argv) { lib::run(argc, argv); }
