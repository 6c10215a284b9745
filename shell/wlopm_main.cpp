/*
 * Entry point that hands its arguments to `wlopm_main` and returns its result.
 */
#include "shell/output_power.hpp"

int main(int argc, char** argv) { return wendro::shell::wlopm_main(argc, argv); }
