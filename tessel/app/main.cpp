// The program entry: everything is in the front-end library.
#include "tessel/program.hpp"

int main(int argc, char** argv) { return tessel::main_entry(argc, argv); }
