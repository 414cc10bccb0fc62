#include "entry.hpp"

int main(int argc, char** argv) { return dravel::main(argc, argv); }
