#pragma once
// The mods program run as a user runs it: a temporary folder with `config/settings.ron`, a mods
// folder and a home of its own, and an empty working folder below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/process.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods::tool_test {

class ModsProgram : public ::testing::Test {
 protected:
  ModsProgram() {
    std::filesystem::create_directories(dir / "work");
    env = {{"HOME", (dir / "home").string()},
           {"XDG_DATA_HOME", (dir / "data-home").string()},
           {"XDG_CACHE_HOME", (dir / "cache-home").string()},
           {"BRENVIK_CONFIG_DIR", (dir / "config").string()},
           {"BRENVIK_LOG_STYLE", "never"}};
  }

  // settings.ron naming the mods folder and the listed mods.
  void settings(std::string_view mods_list) const {
    dir.write("config/settings.ron",
              "(\n    mods_dir: Some(" + quoted(mods().string()) + "),\n    mods: [" + std::string(mods_list) + "],\n)\n");
  }
  std::filesystem::path mods() const { return dir / "mods"; }
  std::filesystem::path mod(std::string_view id, std::string_view name = "Test mod", std::string_view version = "1.0.0") const {
    testkit::ModRon ron;
    ron.id = std::string(id);
    ron.name = std::string(name);
    ron.version = std::string(version);
    return testkit::write_mod_folder(mods(), id, testkit::mod_ron_text(ron));
  }

  testkit::ProgramRun run(const std::vector<std::string>& args) const {
    return testkit::run_program(BRENVIK_MODS_PROGRAM, args, env, dir / "work");
  }

  static std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  testkit::TempDir dir;
  std::map<std::string, std::string> env;
};

}  // namespace brenvik::mods::tool_test
