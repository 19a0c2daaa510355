/*
 * Entry point: hands the arguments to RunKorvex and returns its exit code.
 */
#include "run.h"

int main(int argc, char** argv) { return korvex::RunKorvex(argc, argv); }
