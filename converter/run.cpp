namespace korvex { int RunKorvex(int, char**) { return 0; } }
