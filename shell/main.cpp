/*
 * Passes the command line to shell_main and returns its exit status.
 */
#include "shell/shell_main.hpp"

int main(int argc, char** argv) { return wendro::shell::shell_main(argc, argv); }
