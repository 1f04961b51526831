#pragma once
// The mod manager window in headless frames on real files: a settings.ron and a mods folder in
// a temporary folder, the scripted platform, and jobs run to their end by frames (a frame
// limit; the fixture waits for the job's message itself, never on a clock).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/modmanager/app.hpp"
#include "brenvik/modmanager/frame.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "brenvik/testkit/scoped_env.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::modmanager::testing {

namespace fs = std::filesystem;
using toolkit::Item;
using toolkit::ItemKind;
using toolkit::Registry;

// A settings.ron of a mods folder and a list, in the layout the settings edit writes lists in.
std::string settings_text(const fs::path& mods_dir, const std::vector<std::string>& ids);

// A mod.ron of the id with further keys ("description: Some(\"…\")", "authors: [\"A\"]",
// "dependencies: [(id: \"b\")]").
std::string mod_ron(std::string_view id, std::string_view name = "Test mod", std::string_view version = "1.0.0",
                    std::vector<std::string> extra = {});

class ManagerTest : public ::testing::Test {
 public:
  ManagerTest();

  fs::path config() const { return dir / "config"; }
  fs::path settings() const { return config() / "settings.ron"; }
  fs::path mods() const { return dir / "mods"; }
  // The mods folder used when settings.ron names none or cannot be read.
  fs::path default_mods() const { return dir / "home" / ".local" / "share" / "brenvik-ostrave" / "mods"; }

  void write_settings(const std::vector<std::string>& ids) const;
  void write_settings_text(std::string_view text) const;
  std::string settings_bytes() const;  // "<missing>" when there is no file
  fs::path add_mod(std::string_view folder, std::string_view mod_ron_text) const;
  fs::path add_mod(std::string_view id) const { return add_mod(id, mod_ron(id)); }

  // Creates the window state (BRENVIK_CONFIG_DIR at config()) and settles three frames.
  void open();

  struct Update {
    ManagerApp* app;
    void operator()(toolkit::Frame& frame) const { manager_update(*app, frame); }
  };
  Update update() { return Update{&*app}; }
  const Registry& frame() { return driver.frame(update()); }
  const Registry& settle() { return driver.frames(3, update()); }
  const Registry& click(std::string_view text) { return driver.click(text, update()); }
  const Registry& click_item(const Item& item) { return driver.click_at(item.rect.centre(), update()); }
  const Registry& key(toolkit::Key k) { return driver.key(k, update()); }
  // Frames until the job's message is handled, at most `limit`; false when the job is still set.
  bool run_job(int limit = 20);

  const Registry& registry() const { return driver.registry(); }
  bool shown(std::string_view text) const { return registry().find(text) != nullptr; }
  const Item& item(std::string_view text) const;
  const Item& item(ItemKind kind, std::string_view text) const;
  // An item of the row of this scope id (as "foo#1" for on rows, "foo" for off rows).
  const Item* row_item(std::string_view row, ItemKind kind, std::string_view text = {}) const;
  // The texts of the labels drawn in the row, in drawing order.
  std::vector<std::string> row_labels(std::string_view row) const;
  // The "Off" label between the on rows and the off rows (not a row's status).
  bool off_heading_shown() const;
  std::string status_text() const { return app->status ? app->status->text : std::string("<none>"); }

  testkit::TempDir dir;
  testkit::ScopedEnv env;
  toolkit::ScriptedPlatform platform;
  toolkit::HeadlessDriver driver{platform};
  std::optional<ManagerApp> app;
};

}  // namespace brenvik::modmanager::testing
