// brenvik-mod-manager: the window in which a player installs, turns on, orders and deletes mods,
// imports the HD texture pack and builds the car pack mod. It takes no options but --help.

#include <cstdio>
#include <string_view>

#include "brenvik/core/log.hpp"
#include "brenvik/modmanager/run.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: brenvik-mod-manager\n"
    "\n"
    "Opens the mod manager window: install, turn on, order and delete the game's mods, import\n"
    "the PCSX2 HD texture pack and build the GTA V car pack mod.\n"
    "\n"
    "It edits the `mods` list of settings.ron in BRENVIK_CONFIG_DIR, else in the config folder\n"
    "beside the program, else in ./config; the car pack build reads the disc image from\n"
    "BRENVIK_ISO, else from the iso_path of settings.ron. BRENVIK_LOG sets the log filter\n"
    "(default warn), BRENVIK_LOG_STYLE its colours (always, never).\n"
    "\n"
    "Options:\n"
    "  -h, --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace brenvik;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp.data(), stdout);
      return 0;
    }
    std::fprintf(stderr, "Error: unknown argument %s (brenvik-mod-manager takes no options; see --help)\n",
                 argv[i]);
    return 1;
  }
  core::log::init(core::log::Level::warn);
  auto platform = modmanager::toolkit::system_platform();
  return modmanager::finish_manager_run(modmanager::run_manager_app(*platform));
}
