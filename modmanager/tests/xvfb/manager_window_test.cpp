// The mod manager in a real window under Xvfb, driven from outside as a user would: the program
// under test (mod-manager-scripted, whose pickers answer from a file) in a home folder of the
// test's own, clicks sent with xdotool, settings.ron read after each step and pixels read from
// screen shots. The program itself is checked for its window's title and size hints.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <ranges>

#include "brenvik/gta5/pack/plan.hpp"
#include "brenvik/testkit/disc/car_pack_disc.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "xvfb/harness.hpp"

namespace brenvik::modmanager::xvfb::manager_window {
namespace {

namespace fs = std::filesystem;
using toolkit::Colour;
using toolkit::Item;
using toolkit::ItemKind;
using toolkit::Registry;

constexpr const char* kManagerTitle = "^The Brenvik";
constexpr Colour kAccentColour{214, 196, 34};
constexpr Colour kErrorColour{226, 122, 96};

// The fake home: the program's settings, mods folder, disc, PCSX2 folder and the sources.
struct Home {
  testkit::TempDir dir;
  fs::path home() const { return dir / "home"; }
  fs::path config() const { return dir / "config"; }
  fs::path mods() const { return dir / "mods"; }
  fs::path answers() const { return dir / "answers.txt"; }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local" / "share").string()},
            {"BRENVIK_CONFIG_DIR", config().string()},
            {"BRENVIK_ISO", (dir / "disc").string()},
            {"BRENVIK_LOG", "warn"}};
  }
  std::string settings() const { return core::read_text_file(config() / "settings.ron").value_or("<missing>"); }
  std::string settings_with(const std::vector<std::string>& ids) const {
    std::string list = "[]";
    if (!ids.empty()) {
      list = "[\n";
      for (const auto& id : ids) list += fmt::format("        \"{}\",\n", id);
      list += "    ]";
    }
    return fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: {},\n)\n", mods().string(), list);
  }
  void answer(const fs::path& path) const {
    std::ofstream out(answers(), std::ios::app);
    out << path.string() << '\n';
  }
};

const Item* in_scope(const Registry& registry, ItemKind kind, std::string_view scope, std::string_view text = {}) {
  for (const Item& it : registry.items) {
    if (it.kind == kind && it.id.find(scope) != std::string::npos && (text.empty() || it.text == text)) return &it;
  }
  return nullptr;
}

const Item& need(const Item* item, std::string_view what) {
  if (!item) throw std::runtime_error(fmt::format("no {} on the screen", what));
  return *item;
}

int brightness(Colour c) { return c.r + c.g + c.b; }

TEST(ManagerProgram, TitleMinimumSizeAndSigterm) {
  Home home;
  XServer server;
  auto env = home.env();
  env["DISPLAY"] = server.display();
  const pid_t pid = spawn_program({BRENVIK_MOD_MANAGER_PROGRAM}, env, home.dir / "output.txt");
  // The program writes no registry: poll the server until the window and its hints are there.
  const auto poll = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return done();
  };
  const auto property = [&](const std::string& window, const std::string& name) {
    try {
      return server.client("xprop", {"-id", window, name});
    } catch (const std::runtime_error&) {
      return std::string();
    }
  };
  std::string window;
  ASSERT_TRUE(poll([&] {
    try {
      const std::string out = server.client("xdotool", {"search", "--name", kManagerTitle});
      window = out.substr(0, out.find('\n'));
    } catch (const std::runtime_error&) {
      window.clear();
    }
    return !window.empty();
  })) << core::read_text_file(home.dir / "output.txt").value_or("");
  EXPECT_TRUE(poll([&] {
    return property(window, "WM_NORMAL_HINTS").find("program specified minimum size: 820 by 520") != std::string::npos;
  })) << property(window, "WM_NORMAL_HINTS");
  EXPECT_EQ(property(window, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"The Brenvik \u2013 Mod manager\"\n");
  EXPECT_NE(property(window, "WM_CLASS").find("brenvik-mod-manager"), std::string::npos);
  EXPECT_EQ(end_process(pid), 0);
}

TEST(ManagerWindow, InstallOrderDeleteImportAndBuild) {
  Home home;
  // Sources: a zip whose mod lies one folder down, a folder of a mod that needs it, a PCSX2
  // replacements folder, a car pack of three cars of which one does not read, and the disc.
  testkit::write_zip(home.dir / "foo.zip",
                     {{"foo-1.2.0/mod.ron", testkit::mod_ron_text({.id = "foo", .name = "Foo", .version = "1.2.0", .api_version = "0.60.0", .extra = {}})},
                      {"foo-1.2.0/data/readme.txt", "Foo"}});
  const fs::path bar = testkit::write_mod_folder(
      home.dir / "src", "bar",
      testkit::mod_ron_text({.id = "bar", .name = "Bar", .version = "0.1.0", .extra = {"dependencies: [(id: \"foo\")]"}}));
  home.dir.write("home/.var/app/net.pcsx2.PCSX2/config/PCSX2/textures/TKLM-50826/replacements/"
                 "a1b2c3d4e5f60718-0000000000000013.png",
                 "png");
  for (const char* model : {"ingot", "sultan", "adder"}) testkit::gta5::write_test_gta_car(home.dir / "pack" / "stream", model);
  home.dir.write("pack/stream/sultan.yft", "not a resource");
  testkit::disc::write_car_pack_disc(home.dir / "disc");
  home.dir.write("config/settings.ron", home.settings_with({}));
  home.dir.write("answers.txt", "");

  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED,
                        {"--answers", home.answers().string(), "--opened", (home.dir / "opened.txt").string()}, home.env());
  program.window(kManagerTitle);
  EXPECT_NE(program.property("WM_NORMAL_HINTS").find("program specified minimum size: 820 by 520"), std::string::npos);

  // The empty list, and the title bar in the accent colour.
  program.wait_for_text("No mods installed: the game runs as the original, ostraveed.");
  Registry registry = program.settle();
  const Item& title_bar = need(in_scope(registry, ItemKind::paint, "top/"), "the title bar");
  EXPECT_EQ(program.shot().at(title_bar.rect.centre()), kAccentColour);

  // Install mod… with the zip.
  home.answer(home.dir / "foo.zip");
  program.click_text("Install mod\u2026");
  program.wait_for_text("Installed Foo 1.2.0 (on).");
  EXPECT_EQ(home.settings(), home.settings_with({"foo"}));

  // Install folder… with Bar, which needs Foo.
  home.answer(bar);
  program.click_text("Install folder\u2026");
  program.wait_for_text("Installed Bar 0.1.0 (on).");
  EXPECT_EQ(home.settings(), home.settings_with({"foo", "bar"}));
  registry = program.settle();
  const Item& on_row = need(in_scope(registry, ItemKind::frame, "/foo#1/"), "Foo's row");
  EXPECT_EQ(program.shot().at(on_row.rect.max.x - 3.0f, on_row.rect.max.y - 3.0f), (Colour{18, 21, 28}));

  // Bar earlier: the notes box; Fix load order puts it back.
  program.click(need(in_scope(registry, ItemKind::painted_button, "/bar#2/", "Load earlier"), "Bar's Load earlier"));
  program.wait_for_text("A mod comes before a mod it needs.");
  EXPECT_EQ(home.settings(), home.settings_with({"bar", "foo"}));
  registry = program.settle();
  const Item* notes = nullptr;
  for (const Item& it : registry.items) {
    if (it.kind == ItemKind::frame && it.colour == kErrorColour.with_alpha(31)) notes = &it;
  }
  ASSERT_NE(notes, nullptr);
  const Colour stroke = program.shot().at(notes->rect.min.x, notes->rect.centre().y);
  EXPECT_TRUE(near(stroke, kErrorColour, 8)) << int(stroke.r) << "," << int(stroke.g) << "," << int(stroke.b);
  program.click_text("Fix load order");
  program.wait_for([](const Registry& r) { return r.find("A mod comes before a mod it needs.") == nullptr; },
                   "the notes box to go");
  EXPECT_EQ(home.settings(), home.settings_with({"foo", "bar"}));

  // Foo off.
  registry = program.settle();
  program.click(need(in_scope(registry, ItemKind::checkbox, "/foo#1/"), "Foo's check box"));
  program.wait_for([](const Registry& r) { return in_scope(r, ItemKind::checkbox, "/foo/") != nullptr; }, "Foo off");
  EXPECT_EQ(home.settings(), home.settings_with({"bar"}));

  // Delete Bar: the confirmation over a darkened list, then the folder goes.
  registry = program.settle();
  const Item& bar_row = need(in_scope(registry, ItemKind::frame, "/bar#1/"), "Bar's row");
  const toolkit::Vec2 probe{bar_row.rect.max.x - 3.0f, bar_row.rect.max.y - 3.0f};
  const Colour lit = program.shot().at(probe);
  program.click(need(in_scope(registry, ItemKind::button, "/bar#1/", "Delete"), "Bar's Delete"));
  program.wait_for_text("Delete Bar?");
  registry = program.settle();
  EXPECT_LT(brightness(program.shot().at(probe)), brightness(lit)) << "the backdrop darkens the list";
  program.click(need(in_scope(registry, ItemKind::button, "confirm/", "Delete"), "the confirmation's Delete"));
  program.wait_for_text("Deleted bar.");
  EXPECT_FALSE(fs::exists(home.mods() / "bar"));
  EXPECT_EQ(home.settings(), home.settings_with({}));

  // The HD texture pack from the PCSX2 folder found at start.
  program.click_text("Tools");
  program.click_text("HD texture pack (PCSX2)\u2026");
  program.click_text("Import PCSX2's pack");
  program.wait_for_text("Installed and on");
  EXPECT_EQ(home.settings(), home.settings_with({"hd-textures"}));
  registry = program.settle();
  const Item& hd_state = need(registry.find("Installed and on"), "the HD state line");
  EXPECT_GE(count_near(program.shot(), hd_state.rect, kAccentColour, 40), 20);

  // The car pack: pick it, build, open the log.
  home.answer(home.dir / "pack");
  program.click_text("Tools");
  program.click_text("GTA V car pack\u2026");
  program.click_text("Choose the pack's folder\u2026");
  program.wait_for_text("Pack: " + (home.dir / "pack").string());
  program.click_text("Build the mod");
  program.wait_for_text(
      "Built the GTA V car pack: 2 cars, 1 failed (see the log). The game compiles them on its next start, which takes a "
      "few minutes once.");
  EXPECT_EQ(home.settings(), home.settings_with({"hd-textures", "gta5-realistic-cars"}));
  registry = program.settle();
  const Item* section = nullptr;
  for (const Item& it : registry.items) {
    if (it.kind == ItemKind::section && it.text.starts_with("Build log (")) section = &it;
  }
  ASSERT_NE(section, nullptr);
  program.click(*section);
  // The column scrolls down to the whole log, which shows its newest lines; the wheel over the
  // log then scrolls it up to the failed car's line.
  const auto wheel = [&](toolkit::Vec2 at, const char* button) {
    server.client("xdotool", {"mousemove", std::to_string(static_cast<int>(at.x)), std::to_string(static_cast<int>(at.y)),
                              "click", "--repeat", "3", button});
    return program.settle();
  };
  const auto log_area = [](const Registry& r) -> const Item* {
    for (const Item* it : r.all(ItemKind::scroll_area)) {
      if (it->id.ends_with("/build-log")) return it;
    }
    return nullptr;
  };
  registry = program.settle();
  ASSERT_NE(log_area(registry), nullptr);
  registry = wheel(need(registry.find(ItemKind::label, "Built and on"), "the state line").rect.centre(), "5");
  for (int step = 0; step < 40 && !registry.find_containing("FAILED"); ++step) {
    const Item& area = need(log_area(registry), "the log");
    registry = wheel({area.rect.centre().x, area.rect.min.y + 10.0f}, "4");
  }
  registry = program.settle();
  const Item& failed = need(registry.find_containing("FAILED"), "the FAILED line");
  EXPECT_EQ(failed.colour, kErrorColour);
  EXPECT_GE(count_near(program.shot(), failed.rect, kErrorColour, 40), 20);
  EXPECT_EQ(program.terminate(), 0);
}

// The item's rectangle lies inside the rectangle of the window it is drawn in.
bool inside(const Item& item, const Item& window) {
  return item.rect.min.x >= window.rect.min.x && item.rect.max.x <= window.rect.max.x &&
         item.rect.min.y >= window.rect.min.y && item.rect.max.y <= window.rect.max.y;
}

// A linked HD texture pack whose folder was moved away after the import, under a long path: the
// dialog's link line ends with " (missing!)", and that end is on the screen.
TEST(ManagerWindow, HdDialogShowsAMovedPackAsMissing) {
  Home home;
  const fs::path moved = home.dir / "packs" / "The Brenvik HD texture pack, upscaled four times, version 2" /
                         "textures" / "TKLM-50826" / "replacements";
  testkit::write_mod_folder(home.mods(), "hd-textures",
                            testkit::mod_ron_text({.id = "hd-textures", .name = "HD textures", .version = "1.0.0", .extra = {}}));
  fs::create_symlink(moved, home.mods() / "hd-textures" / "textures");
  home.dir.write("config/settings.ron", home.settings_with({"hd-textures"}));
  home.dir.write("answers.txt", "");

  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED, {"--answers", home.answers().string()}, home.env());
  program.window(kManagerTitle);
  program.click_text("Tools");
  program.click_text("HD texture pack (PCSX2)\u2026");
  const std::string line = fmt::format("Linked to {} (missing!)", moved.string());
  program.wait_for_text(line);
  const Registry registry = program.settle();
  const Item& link = need(registry.find(line), "the link line");
  const Item& window = need(registry.find(ItemKind::window, "HD texture pack (PCSX2)"), "the dialog window");
  EXPECT_TRUE(inside(link, window)) << "the link line runs past the dialog's edge";
  EXPECT_TRUE(items_outside_view(registry).empty()) << describe_outside(items_outside_view(registry));
  EXPECT_EQ(program.terminate(), 0);
}

// At the smallest window size the status line stays whole above the window's bottom edge, and
// the car pack dialog, with a long pack path, keeps clear of it.
TEST(ManagerWindow, SmallestSizeKeepsTheStatusLineWholeAndUncovered) {
  Home home;
  const fs::path pack = home.dir / "downloads" / "Mega car pack for the PC version, extracted with every optional extra" / "pack";
  testkit::gta5::write_test_gta_car(pack / "stream", "ingot");
  home.dir.write("config/settings.ron", home.settings_with({}));
  home.dir.write("answers.txt", "");

  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED, {"--answers", home.answers().string()}, home.env());
  const std::string window = program.window(kManagerTitle);
  server.client("xdotool", {"windowsize", window, "820", "520"});
  program.wait_for([](const Registry& r) {
    const Item* top = r.find(ItemKind::panel, "");
    return top && top->rect.width() == 820.0f;
  }, "the window at 820 wide");
  home.answer(pack);
  program.click_text("Tools");
  program.click_text("GTA V car pack\u2026");
  program.click_text("Choose the pack's folder\u2026");
  program.wait_for_text("Pack: " + pack.string());
  const Registry registry = program.settle();
  const Item* bottom = nullptr;
  for (const Item& it : registry.items) {
    if (it.kind == ItemKind::panel && it.id == "bottom") bottom = &it;
  }
  ASSERT_NE(bottom, nullptr);
  EXPECT_LE(bottom->rect.max.y, 520.0f);
  const Item& folder = need(registry.find_containing("Mods folder: "), "the mods folder line");
  const Item& settings = need(registry.find_containing("Settings: "), "the settings line");
  EXPECT_TRUE(inside(folder, *bottom));
  EXPECT_TRUE(inside(settings, *bottom));
  const Item& dialog = need(registry.find(ItemKind::window, "GTA V car pack"), "the dialog window");
  EXPECT_LE(dialog.rect.max.y, bottom->rect.min.y) << "the dialog covers the status line";
  EXPECT_EQ(program.terminate(), 0);
}

// Mods named in Greek, Cyrillic, CJK and with € and ✓: the window draws every character of the
// names with a glyph of its own, none as U+FFFD.
TEST(ManagerWindow, NamesInGreekCyrillicCjkAndSymbolsAreDrawnWithTheirGlyphs) {
  Home home;
  const std::vector<std::pair<std::string, std::string>> mods = {
      {"greek", "\u0391\u03b8\u03ae\u03bd\u03b1 \u03c4\u03b1\u03be\u03af"},      // Αθήνα ταξί
      {"cyrillic", "\u041c\u043e\u0441\u043a\u0432\u0438\u0447 412"},            // Москвич 412
      {"cjk", "\u6771\u4eac\u306e\u30bf\u30af\u30b7\u30fc"},                     // 東京のタクシー
      {"symbols", "Prices in \u20ac \u2713"}};                                      // € ✓
  std::vector<std::string> ids;
  for (const auto& [id, name] : mods) {
    testkit::write_mod_folder(home.mods(), id, testkit::mod_ron_text({.id = id, .name = name, .version = "1.0.0", .extra = {}}));
    ids.push_back(id);
  }
  home.dir.write("config/settings.ron", home.settings_with(ids));
  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED, {}, home.env());
  program.window(kManagerTitle);
  for (const auto& [id, name] : mods) program.wait_for_text(name);
  const Registry registry = program.settle();
  for (const auto& [id, name] : mods) {
    const Item& label = need(registry.find(ItemKind::label, name), name);
    EXPECT_EQ(label.missing_glyphs, 0) << name;
  }
  EXPECT_EQ(program.terminate(), 0);
}

// A car pack build of the plan's extra cars: the log section, opened as soon as the build's first
// lines come, shows its newest line at the bottom of its view in every frame while the build runs
// (the log needs no other area scrolled first). The cars' bodies are fine enough that the build
// lasts seconds, and they carry no stray triangles, so that each car adds one line of its own.
TEST(ManagerWindow, TheBuildLogKeepsItsNewestLineInViewDuringTheBuild) {
  Home home;
  for (const auto& car : gta5::extra_car_plan()) {
    testkit::gta5::write_test_gta_car(home.dir / "pack" / "stream", car.model, {.body_grid = 96, .stray_triangles = false});
  }
  testkit::disc::write_car_pack_disc(home.dir / "disc");
  home.dir.write("config/settings.ron", home.settings_with({}));
  home.dir.write("answers.txt", "");
  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED, {"--answers", home.answers().string()}, home.env());
  program.window(kManagerTitle);
  home.answer(home.dir / "pack");
  program.click_text("Tools");
  program.click_text("GTA V car pack\u2026");
  program.click_text("Choose the pack's folder\u2026");
  program.wait_for_text("Pack: " + (home.dir / "pack").string());
  program.click_text("Build the mod");
  const auto section_of = [](const Registry& r) -> const Item* {
    for (const Item& it : r.items) {
      if (it.kind == ItemKind::section && it.text.starts_with("Build log (")) return &it;
    }
    return nullptr;
  };
  const Registry first = program.wait_for([&](const Registry& r) { return section_of(r) != nullptr; }, "the build log");
  ASSERT_NE(first.find(ItemKind::spinner, ""), nullptr) << "the build ended before the test could look";
  program.click(*section_of(first));
  // The texts of the log's lines by number, as the frames drew them: a line keeps its text in
  // every frame (the log only grows).
  std::map<std::size_t, std::string> drawn_lines;
  // One frame read while the build runs, or the one the window settles on after it: the section
  // is open, its title counts the log's lines, and the lowest line drawn in the log is the log's
  // last line, whole in view at the log's bottom edge. The log's line count.
  const auto newest_in_view = [&](const Registry& r, std::size_t& count) {
    const Item* section = section_of(r);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->checked, true) << "the section stays open as lines come";
    ASSERT_EQ(std::sscanf(section->text.c_str(), "Build log (%zu lines)", &count), 1) << section->text;
    const Item* area = nullptr;
    for (const Item* it : r.all(ItemKind::scroll_area)) {
      if (it->id.ends_with("/build-log")) area = it;
    }
    ASSERT_NE(area, nullptr);
    const Item* lowest = nullptr;
    std::size_t lowest_number = 0;
    for (const Item& it : r.items) {
      const std::size_t at = it.id.find("/build-log/");
      if (it.kind != ItemKind::label || at == std::string::npos) continue;
      const std::size_t number = std::stoul(it.id.substr(at + std::string_view("/build-log/").size()));
      const auto [known, fresh] = drawn_lines.try_emplace(number, it.text);
      EXPECT_EQ(known->second, it.text) << "line " << number << " changed its text";
      if (!lowest || it.rect.max.y > lowest->rect.max.y) {
        lowest = &it;
        lowest_number = number;
      }
    }
    ASSERT_NE(lowest, nullptr);
    EXPECT_EQ(lowest_number + 1, count) << "the lowest line drawn, \"" << lowest->text << "\", is not the log's last";
    ASSERT_TRUE(lowest->visible.has_value());
    EXPECT_GE(lowest->rect.min.y, lowest->visible->min.y) << lowest->text;
    EXPECT_LE(lowest->rect.max.y, lowest->visible->max.y) << lowest->text << " lies below the log's view";
    EXPECT_GE(lowest->rect.max.y, area->rect.max.y - 2.0f * lowest->rect.height()) << lowest->text << " is not at the log's bottom";
  };
  // Every frame read while the spinner turns; the log's line count of each.
  std::vector<std::size_t> counts;
  std::uint64_t last_frame = 0;
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the build did not end";
    ASSERT_FALSE(program.exited()) << program.output();
    const std::optional<Registry> r = program.read_registry();
    if (!r || r->frame == last_frame) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    last_frame = r->frame;
    if (!r->find(ItemKind::spinner, "")) break;
    std::size_t count = 0;
    newest_in_view(*r, count);
    if (::testing::Test::HasFatalFailure()) return;
    counts.push_back(count);
  }
  // The frames looked at saw the log grow at least twice while the build ran.
  const std::size_t growths = static_cast<std::size_t>(
      std::ranges::count_if(std::views::iota(std::size_t{1}, std::max<std::size_t>(counts.size(), 1)),
                            [&](std::size_t i) { return counts[i] > counts[i - 1]; }));
  EXPECT_GE(counts.size(), 3u);
  EXPECT_GE(growths, 2u) << "line counts seen: " << fmt::format("{}", fmt::join(counts, " "));
  program.wait_for([](const Registry& r) { return r.find_containing("Built the GTA V car pack: ") != nullptr; }, "the build's end");
  std::size_t final_count = 0;
  newest_in_view(program.settle(), final_count);
  EXPECT_GE(final_count, gta5::extra_car_plan().size());
  RecordProperty("frames_looked_at_during_the_build", static_cast<int>(counts.size()));
  RecordProperty("line_counts_seen", fmt::format("{}", fmt::join(counts, " ")));
  EXPECT_EQ(program.terminate(), 0);
}

// The focused control as "kind text scope" (the scope id just above it).
std::string focused(const Registry& registry) {
  for (const Item& it : registry.items) {
    if (!it.focused) continue;
    std::string where = it.id.substr(0, it.id.rfind('/'));
    where = where.substr(where.rfind('/') + 1);
    return fmt::format("{} {} {}", toolkit::item_kind_name(it.kind), it.text, where);
  }
  return "nothing";
}

// The keyboard in the real window: the focus starts on the first row's check box, Tab and
// Shift-Tab walk the controls round, Space turns a mod off, and the delete question starts on
// Cancel and keeps Tab to its two answers.
TEST(ManagerWindow, TabOrderThroughTheWindowAndTheDeleteQuestion) {
  Home home;
  for (const char* id : {"alpha", "beta"}) {
    testkit::write_mod_folder(home.mods(), id, testkit::mod_ron_text({.id = id, .name = id, .version = "1.0.0", .extra = {}}));
  }
  home.dir.write("config/settings.ron", home.settings_with({"alpha", "beta"}));
  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED, {}, home.env());
  program.window(kManagerTitle);
  EXPECT_EQ(focused(program.settle()), "checkbox  alpha#1");
  const auto tab = [&](const std::string& key) {
    program.key(key);
    return focused(program.settle());
  };
  const std::vector<std::string> forward = {
      "painted_button Load later alpha#1", "button Delete alpha#1",      "checkbox  beta#2",
      "painted_button Load earlier beta#2", "button Delete beta#2",      "menu_button Tools top",
      "button Install mod\u2026 mods",       "button Install folder\u2026 mods", "checkbox  alpha#1"};
  for (const std::string& expected : forward) EXPECT_EQ(tab("Tab"), expected);
  EXPECT_EQ(tab("shift+Tab"), "button Install folder\u2026 mods");
  EXPECT_EQ(tab("Tab"), "checkbox  alpha#1");
  EXPECT_EQ(tab("Down"), "checkbox  beta#2");
  tab("space");
  program.wait_for([](const Registry& r) { return in_scope(r, ItemKind::checkbox, "/beta/") != nullptr; }, "Beta off");
  EXPECT_EQ(home.settings(), home.settings_with({"alpha"}));

  // Alpha's Delete, from the keyboard: the question starts on Cancel.
  for (int i = 0; i < 10 && focused(program.settle()) != "button Delete alpha#1"; ++i) program.key("Tab");
  ASSERT_EQ(focused(program.settle()), "button Delete alpha#1");
  program.key("space");
  program.wait_for_text("Delete alpha?");
  EXPECT_EQ(focused(program.settle()), "button Cancel confirm");
  EXPECT_EQ(tab("Tab"), "button Delete confirm");
  EXPECT_EQ(tab("Tab"), "button Cancel confirm");
  EXPECT_EQ(tab("shift+Tab"), "button Delete confirm");
  EXPECT_EQ(tab("shift+Tab"), "button Cancel confirm");
  program.key("space");
  program.wait_for([](const Registry& r) { return r.find("Delete alpha?") == nullptr; }, "the question to go");
  EXPECT_TRUE(fs::exists(home.mods() / "alpha"));
  EXPECT_EQ(program.terminate(), 0);
}

// The window closes while a job runs: the program does not wait for the job but ends at once
// with status 0, and the job, which held the pipe open for reading, is gone with it. The job
// waits on a named pipe that the test never writes to, so it would run for good.
TEST(ManagerWindow, ClosingTheWindowDuringAJobEndsTheProgramAtOnce) {
  Home home;
  testkit::write_zip(home.dir / "foo.zip",
                     {{"mod.ron", testkit::mod_ron_text({.id = "foo", .name = "Foo", .version = "1.2.0", .extra = {}})}});
  home.dir.write("config/settings.ron", home.settings_with({}));
  home.dir.write("answers.txt", "");
  const fs::path gate = home.dir / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);

  XServer server;
  WindowProgram program(server, BRENVIK_MOD_MANAGER_SCRIPTED,
                        {"--answers", home.answers().string(), "--hold-jobs", gate.string()}, home.env());
  program.window(kManagerTitle);
  home.answer(home.dir / "foo.zip");
  program.click_text("Install mod\u2026");
  program.wait_for_text("Installing Foo 1.2.0\u2026");

  ::kill(program.pid(), SIGTERM);
  program.wait_until([&] { return program.exited(); }, "the program to end");
  EXPECT_EQ(program.terminate(), 0) << program.output();
  // No reader holds the pipe any more: the job's thread ended with the process.
  const int writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);
  EXPECT_FALSE(fs::exists(home.mods() / "foo"));
  EXPECT_EQ(home.settings(), home.settings_with({}));
}

}  // namespace
}  // namespace brenvik::modmanager::xvfb::manager_window
