// One conversion, from the command line to the exit status.
#pragma once

namespace korvex {

// Converts the FBX file named by argv[1] into a land-shape file in the current
// directory, printing its messages to standard output. Always returns 0.
int RunKorvex(int argc, char** argv);

}  // namespace korvex
