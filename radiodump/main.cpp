/*
 * Hands the arguments to radiodump_main and exits with its result.
 */
#include "radiodump_run.h"

int main(int argc, char **argv) { return radiodump_main(argc, argv); }
