// mods: lists, checks and reports on the installed and active game mods.
#include "brenvik/mods/bin/mods/mods_main.hpp"

int main(int argc, char** argv) { brenvik::mods::tool::mods_main(argc, argv); }
