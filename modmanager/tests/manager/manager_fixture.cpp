/*
 * Sets up a mod manager on a temporary folder and reads back what it draws. A test writes mods and
 * settings first, then calls open(), which builds the app from them; later changes on disk need a
 * refresh of the list. The lookups search the registry of the last drawn frame, so a frame has to
 * follow an action before its result can be found.
 */
#include "manager/manager_fixture.hpp"

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"

namespace brenvik::modmanager::testing {

// Tests compare this text with the file byte for byte, so indents, trailing commas and the final
// line break all count. An empty list is written as [] on one line.
std::string settings_text(const fs::path& mods_dir, const std::vector<std::string>& ids) {
  std::string list = "[]";
  if (!ids.empty()) {
    list = "[\n";
    for (const auto& id : ids) list += fmt::format("        \"{}\",\n", id);
    list += "    ]";
  }
  return fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: {},\n)\n", mods_dir.string(), list);
}

std::string mod_ron(std::string_view id, std::string_view name, std::string_view version, std::vector<std::string> extra) {
  return testkit::mod_ron_text(
      {.id = std::string(id), .name = std::string(name), .version = std::string(version), .extra = std::move(extra)});
}

ManagerTest::ManagerTest() {
  // A home of the test's own: the default mods folder and the known folders lie in it.
  env.set("BRENVIK_CONFIG_DIR", config().string())
      .set("HOME", (dir / "home").string())
      .set("XDG_DATA_HOME", (dir / "home" / ".local" / "share").string())
      .set("XDG_CONFIG_HOME", (dir / "home" / ".config").string());
  fs::create_directories(config());
  // Every frame the tests draw has each item inside its window's visible part.
  driver.check_items_in_view(true);
}

void ManagerTest::write_settings(const std::vector<std::string>& ids) const { write_settings_text(settings_text(mods(), ids)); }

void ManagerTest::write_settings_text(std::string_view text) const {
  dir.write("config/settings.ron", text);
}

std::string ManagerTest::settings_bytes() const { return core::read_text_file(settings()).value_or("<missing>"); }

fs::path ManagerTest::add_mod(std::string_view folder, std::string_view mod_ron_text) const {
  return testkit::write_mod_folder(mods(), folder, mod_ron_text);
}

// Calling it again replaces the app, which tests with several cases rely on.
void ManagerTest::open() {
  app = new_manager_app(platform, driver.waker(), find_settings_path(std::nullopt), {});
  settle();
}

// The limit counts frames, not time, and the wait inside has no timeout. Returns false if the job
// is still there after that many frames; once it has ended, one more frame is drawn to show its
// result.
bool ManagerTest::run_job(int limit) {
  for (int i = 0; i < limit && app->job; ++i) {
    // The message is awaited here, outside the frame, so that the frame's own poll finds it.
    if (app->job->outcomes.valid()) app->job->outcomes.wait();
    frame();
  }
  if (!app->job) frame();
  return !app->job;
}

const Item& ManagerTest::item(std::string_view text) const {
  const Item* found = registry().find(text);
  if (!found) throw std::runtime_error(fmt::format("no item \"{}\" in the last frame", text));
  return *found;
}

const Item& ManagerTest::item(ItemKind kind, std::string_view text) const {
  const Item* found = registry().find(kind, text);
  if (!found) throw std::runtime_error(fmt::format("no {} \"{}\" in the last frame", toolkit::item_kind_name(kind), text));
  return *found;
}

// The slashes on both sides make the row match whole, so "alpha#1" does not find "alpha#11" and
// "alpha" does not find "alpha#1". Empty text accepts any item of the kind, and the first match
// wins.
const Item* ManagerTest::row_item(std::string_view row, ItemKind kind, std::string_view text) const {
  const std::string scope = fmt::format("/{}/", row);
  for (const Item& it : registry().items) {
    if (it.kind == kind && it.id.find(scope) != std::string::npos && (text.empty() || it.text == text)) return &it;
  }
  return nullptr;
}

std::vector<std::string> ManagerTest::row_labels(std::string_view row) const {
  const std::string scope = fmt::format("/{}/", row);
  std::vector<std::string> labels;
  for (const Item& it : registry().items) {
    if (it.kind == ItemKind::label && it.id.find(scope) != std::string::npos) labels.push_back(it.text);
  }
  return labels;
}

// Rows of off mods have a label "Off" too, so the full id is compared: the heading lies directly
// in the list, not in a row's scope.
bool ManagerTest::off_heading_shown() const {
  for (const Item& it : registry().items) {
    if (it.kind == ItemKind::label && it.text == "Off" && it.id == "central/mods/list/label") return true;
  }
  return false;
}

}  // namespace brenvik::modmanager::testing
