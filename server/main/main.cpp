/*
 * Hands the command line to server_main and returns its status as the exit status.
 */
#include "brenvik/server/run/server_run.hpp"

int main(int argc, char** argv) { return brenvik::server::server_main(argc, argv); }
