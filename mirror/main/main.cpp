/*
 * Passes the command line to mirror_main, which never returns, so main needs no status.
 */
#include "brenvik/mirror/main/mirror_main.hpp"

int main(int argc, char** argv) { brenvik::mirror::mirror_main(argc, argv); }
