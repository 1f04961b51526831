// The installed-mods list: its rows and their texts, what each row control writes to
// settings.ron, the notes box about the load order and its buttons.

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "brenvik/modmanager/list.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/mods/manage/settings_edit.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests compare these literals with the colours of drawn items, so a change of either colour in
// the window must be made here too. The notes box is also recognised by the error colour, see
// notes_box().
constexpr toolkit::Colour kAccentColour{214, 196, 34};
constexpr toolkit::Colour kErrorColour{226, 122, 96};

// Gives one ready field for the extra list of mod_ron(): needs("alpha") becomes dependencies:
// [(id: "alpha")].
std::string needs(std::string_view id) { return fmt::format("dependencies: [(id: \"{}\")]", id); }

TEST(Ordinal, CountsInEnglish) {
  // The last two digits decide before the last one does: 11, 12 and 13 take "th" although 1, 2 and
  // 3 do not, and so do 111 and 112, while 21 and 101 go back to "st".
  const std::vector<std::pair<std::size_t, const char*>> cases = {
      {1, "1st"},    {2, "2nd"},    {3, "3rd"},    {4, "4th"},     {10, "10th"},   {11, "11th"},  {12, "12th"},
      {13, "13th"},  {21, "21st"},  {22, "22nd"},  {23, "23rd"},   {101, "101st"}, {111, "111th"}, {112, "112th"},
      {1000, "1000th"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(ordinal(n), text) << n;
}

// Adds lookups by row to the fixture. An on row is named by its id and its position in the list,
// counted from 1, as in "alpha#1"; an off row by the bare id, as in "epsilon". The lookups that
// return a reference throw when the item is absent, which gtest reports as a failure of the test,
// so callers need no null check.
class ModList : public ManagerTest {
 public:
  const Item& row_check(std::string_view row) const {
    const Item* box = row_item(row, ItemKind::checkbox);
    if (!box) throw std::runtime_error(fmt::format("no row {}", row));
    return *box;
  }
  const Item& row_control(std::string_view row, ItemKind kind, std::string_view text) const {
    const Item* found = row_item(row, kind, text);
    if (!found) throw std::runtime_error(fmt::format("no {} in row {}", text, row));
    return *found;
  }
  // The box is told from the other frames by its fill alone, the error colour at alpha 31. Null
  // means that no such frame was drawn, which some tests expect.
  const Item* notes_box() const {
    for (const Item& it : registry().items) {
      if (it.kind == ItemKind::frame && it.colour == kErrorColour.with_alpha(31)) return &it;
    }
    return nullptr;
  }
};

// Covers five states at once: a loaded mod, one whose need is met, one whose need is missing, one
// with an unreadable mod.ron and one that is off. The first three are listed in settings.ron, the
// last two only have folders.
TEST_F(ModList, RowsShowTheListedModsThenTheOffOnes) {
  add_mod("alpha", mod_ron("alpha", "Alpha", "1.2.0",
                           {"description: Some(\"Sharper roads\")", "authors: [\"Ann\", \"Bo\"]"}));
  add_mod("beta", mod_ron("beta", "Beta", "0.3.0-rc.1", {needs("alpha")}));
  add_mod("gamma", mod_ron("gamma", "Gamma", "1.0.0", {needs("missing")}));
  // The closing parenthesis is left out on purpose, so this mod.ron does not parse and the row
  // must report "Broken".
  add_mod("delta", "(id: \"delta\"");
  add_mod("epsilon", mod_ron("epsilon", "Epsilon"));
  write_settings({"alpha", "beta", "gamma"});
  open();
  // The whole sequence is compared, so the order of the labels counts: name, version, id,
  // description, authors, state. Beta has neither description nor authors, and its dependency line
  // stands in their place.
  EXPECT_THAT(row_labels("alpha#1"),
              ElementsAre("Alpha", "1.2.0", "alpha", "Sharper roads", "By Ann, Bo", "On \u00b7 loads 1st"));
  EXPECT_THAT(row_labels("beta#2"), ElementsAre("Beta", "0.3.0-rc.1", "beta", "Needs alpha", "On \u00b7 loads 2nd"));
  const auto gamma = row_labels("gamma#3");
  ASSERT_EQ(gamma.size(), 5u);
  // Gamma has name, version, id and dependency line before its state, hence index 4. Only the
  // start is compared because the rest is the reason for not loading.
  EXPECT_THAT(gamma[4], ::testing::StartsWith("Not loaded: "));
  EXPECT_EQ(registry().find(gamma[4])->colour, kErrorColour);
  EXPECT_EQ(registry().find("On \u00b7 loads 1st")->colour, kAccentColour);
  EXPECT_TRUE(off_heading_shown());
  const auto delta = row_labels("delta");
  ASSERT_EQ(delta.size(), 3u) << "a broken mod has its id as its name and no version";
  EXPECT_EQ(delta[0], "delta");
  EXPECT_THAT(delta[2], ::testing::StartsWith("Broken: "));
  EXPECT_THAT(row_labels("epsilon"), ElementsAre("Epsilon", "1.0.0", "epsilon", "Off"));
  // On rows are filled, off rows are not; on names are bright, off names muted.
  EXPECT_EQ(row_item("alpha#1", ItemKind::frame)->colour, (toolkit::Colour{18, 21, 28}));
  // No colour at all, rather than another one, is how a frame without a fill appears in the
  // registry.
  EXPECT_EQ(row_item("epsilon", ItemKind::frame)->colour, std::nullopt);
  EXPECT_EQ(row_item("alpha#1", ItemKind::label, "Alpha")->colour, (toolkit::Colour{238, 238, 238}));
  EXPECT_EQ(row_item("epsilon", ItemKind::label, "Epsilon")->colour, (toolkit::Colour{178, 180, 184}));
  EXPECT_EQ(row_check("alpha#1").checked, true);
  EXPECT_EQ(row_check("epsilon").checked, false);
  // Off rows have no arrows; the first on row cannot move earlier, the last not later.
  EXPECT_EQ(row_item("epsilon", ItemKind::painted_button), nullptr);
  EXPECT_FALSE(row_control("alpha#1", ItemKind::painted_button, "Load earlier").enabled);
  EXPECT_TRUE(row_control("alpha#1", ItemKind::painted_button, "Load later").enabled);
  EXPECT_TRUE(row_control("beta#2", ItemKind::painted_button, "Load earlier").enabled);
  EXPECT_FALSE(row_control("gamma#3", ItemKind::painted_button, "Load later").enabled);
}

TEST_F(ModList, TheEmptyListAndTheListWithoutActiveMods) {
  write_settings({});
  open();
  const Item& empty = item("No mods installed: the game runs as the original, ostraveed.");
  EXPECT_EQ(empty.colour, (toolkit::Colour{138, 141, 146}));
  add_mod("alpha");
  // The folder was added behind the open window's back, so the list has to be read again and a
  // frame drawn before the registry can show the change.
  refresh_mod_list(*app);
  frame();
  EXPECT_FALSE(shown("No mods installed: the game runs as the original, ostraveed."));
  EXPECT_FALSE(off_heading_shown()) << "no heading without on rows";
  // A listed id with no folder: an on row named by its id, without Delete.
  write_settings({"ghost"});
  refresh_mod_list(*app);
  frame();
  EXPECT_EQ(row_item("ghost#1", ItemKind::button, "Delete"), nullptr);
  EXPECT_NE(row_item("alpha", ItemKind::button, "Delete"), nullptr);
  // Ghost is the only on row and therefore both the first and the last, which disables both
  // arrows.
  EXPECT_FALSE(row_control("ghost#1", ItemKind::painted_button, "Load earlier").enabled);
  EXPECT_FALSE(row_control("ghost#1", ItemKind::painted_button, "Load later").enabled);
}

// Checks the ordinals in real rows, above all 11th and 112th, where the last digit alone would
// mislead. The ids are padded to three digits, so row 11 is "mod011#11".
TEST_F(ModList, PositionsCountToTheLastRow) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 112; ++i) {
    ids.push_back(fmt::format("mod{:03}", i));
    add_mod(ids.back());
  }
  write_settings(ids);
  open();
  // Rows far from the list's view are not drawn: the wheel brings each into view.
  const auto scrolled_to = [&](std::string_view row, std::string_view text) {
    // The pointer is put over the list first, so that the wheel turns the list.
    driver.move_pointer({640.0f, 400.0f});
    for (int step = 0; step < 200 && !row_item(row, ItemKind::label, text); ++step) {
      driver.scroll_wheel(-3.0f);
      driver.frame(update());
    }
    return row_item(row, ItemKind::label, text);
  };
  EXPECT_NE(scrolled_to("mod011#11", "On \u00b7 loads 11th"), nullptr);
  EXPECT_NE(scrolled_to("mod021#21", "On \u00b7 loads 21st"), nullptr);
  EXPECT_NE(scrolled_to("mod112#112", "On \u00b7 loads 112th"), nullptr);
}

TEST_F(ModList, RowsFarFromTheViewAreNotDrawn) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 200; ++i) {
    ids.push_back(fmt::format("mod{:03}", i));
    add_mod(ids.back());
  }
  write_settings(ids);
  open();
  // Counts every frame in the window, not just those of rows, so the checks use wide bounds: more
  // than 5 shows that rows are drawn at all, fewer than 60 that most of the 200 are left out.
  const auto rows = [&] {
    std::size_t frames = 0;
    for (const Item& item : driver.registry().items) frames += item.kind == ItemKind::frame;
    return frames;
  };
  EXPECT_GT(rows(), 5u);
  EXPECT_LT(rows(), 60u) << "a frame draws the rows near the view, not all 200";
  EXPECT_EQ(row_item("mod200#200", ItemKind::label, "On \u00b7 loads 200th"), nullptr);
}

TEST_F(ModList, LongModTextsAreCut) {
  const std::string long_text(2500, 'x');
  // The authors text is 1999 letters and two two-byte characters. With "By " in front it is 2004
  // characters long, over the limit of 2000 by four.
  add_mod("alpha", mod_ron("alpha", "Alpha", "1.0.0",
                           {"description: Some(\"" + long_text + "\")", "authors: [\"" + std::string(1999, 'a') + "\u00e9\u00e9\"]"}));
  write_settings({"alpha"});
  open();
  const auto labels = row_labels("alpha#1");
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[3], std::string(2000, 'x') + "\u2026");
  // Characters are counted, not bytes: "By " and 1997 of the letters fill the 2,000.
  EXPECT_EQ(labels[4], "By " + std::string(1997, 'a') + "\u2026");
  // Exactly 2000 characters but 2002 bytes: the text must come back whole, which a limit counted
  // in bytes would not allow.
  EXPECT_EQ(cut_for_display(std::string(1998, 'b') + "\u00e9\u00e9"), std::string(1998, 'b') + "\u00e9\u00e9");
}

// Everything a row, the status line and the confirmation lay out from a mod.ron or settings.ron
// is cut: a long name and version, an id declared in mod.ron, an id listed in settings.ron.
TEST_F(ModList, EveryTextFromAModOrTheListIsCut) {
  // Each text is 3000 characters long, well past the limit of 2000, and has its own letter, so a
  // failure shows which one was not cut.
  const std::string name(3000, 'N');
  const std::string pre_release(3000, 'r');
  const std::string declared(3000, 'd');
  const std::string listed(3000, 'z');
  add_mod("long", mod_ron("long", name, "1.0.0-" + pre_release));
  // The folder is "odd" but its mod.ron declares another id. The mod is therefore not loaded, and
  // the long declared id reaches the window through the reason.
  add_mod("odd", mod_ron(declared, "Odd"));
  write_settings({"long", "odd", listed});
  open();
  // Cutting by bytes is right here only because the texts passed in are plain ASCII and longer
  // than 2000. The ellipsis comes on top of the 2000.
  const auto cut = [](const std::string& text) { return text.substr(0, 2000) + "\u2026"; };
  struct Case {
    std::string row;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"long#1", {cut(name), cut("1.0.0-" + pre_release), "long", "On \u00b7 loads 1st"}},
      {"odd#2", {"Odd", "1.0.0", "odd", cut("Not loaded: mod.ron declares id \"" + declared)}},
      {listed + "#3", {cut(listed), cut(listed), "Not loaded: not found in the mods directory"}},
  };
  // The row is looked up by its full id, since only the drawn text is cut, not the scope. The
  // failure message takes 8 characters of it to stay readable.
  for (const Case& c : cases) EXPECT_EQ(row_labels(c.row), c.labels) << c.row.substr(0, 8);

  handle_job_message(*app, Installed{"long", false});
  frame();
  EXPECT_EQ(app->status->text, "Installed " + name + " 1.0.0-" + pre_release + " (on).") << "the state keeps it whole";
  // The cut applies to the finished sentence, not to the name in it: "Installed " takes 10
  // characters and leaves 1990 for the name.
  EXPECT_TRUE(shown(cut("Installed " + name)));

  click_item(row_control("long#1", ItemKind::button, "Delete"));
  settle();
  EXPECT_TRUE(shown(cut("Delete " + name)));
}

// Runs each case through a real click and compares settings.ron byte for byte with the expected
// list. The mods form a chain, gamma needs beta and beta needs alpha, so turning gamma on with
// only alpha active must add beta before it.
TEST_F(ModList, EachRowControlWritesTheNewList) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string row;
    ItemKind kind;
    const char* text;  // of the control; empty: the check box
    std::optional<std::vector<std::string>> after;  // none: settings.ron not written
  };
  // The lists with alpha twice fix how duplicates behave. Turning off removes both entries, while
  // Load later moves just the first: alpha, hd-textures, alpha becomes hd-textures, alpha, alpha.
  const std::vector<Case> cases = {
      {"turn on adds at the end with what it needs", {"alpha"}, "gamma", ItemKind::checkbox, "",
       std::vector<std::string>{"alpha", "beta", "gamma"}},
      {"turn on hd-textures puts it first", {"alpha"}, "hd-textures", ItemKind::checkbox, "",
       std::vector<std::string>{"hd-textures", "alpha"}},
      {"turn off removes every entry of the id", {"alpha", "beta", "alpha"}, "alpha#1", ItemKind::checkbox, "",
       std::vector<std::string>{"beta"}},
      {"turn off keeps the mods that need it", {"beta", "gamma"}, "beta#1", ItemKind::checkbox, "",
       std::vector<std::string>{"gamma"}},
      {"load earlier swaps with the one before", {"alpha", "hd-textures"}, "hd-textures#2", ItemKind::painted_button,
       "Load earlier", std::vector<std::string>{"hd-textures", "alpha"}},
      {"load later moves the first entry of the id", {"alpha", "hd-textures", "alpha"}, "alpha#1",
       ItemKind::painted_button, "Load later", std::vector<std::string>{"hd-textures", "alpha", "alpha"}},
      {"moving before a needed mod is allowed", {"beta", "alpha"}, "alpha#2", ItemKind::painted_button, "Load earlier",
       std::vector<std::string>{"alpha", "beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one mods folder, so it is emptied and filled again each time; open() then
    // builds a new app from the new settings.
    fs::remove_all(mods());
    add_mod("alpha");
    add_mod("beta", mod_ron("beta", "Beta", "1.0.0", {needs("alpha")}));
    add_mod("gamma", mod_ron("gamma", "Gamma", "1.0.0", {needs("beta")}));
    add_mod("hd-textures");
    write_settings(c.before);
    open();
    const std::string before = settings_bytes();
    // The check box carries no text, so it is found by kind alone; the arrows need their text to
    // be told apart.
    click_item(c.kind == ItemKind::checkbox ? row_check(c.row) : row_control(c.row, c.kind, c.text));
    EXPECT_EQ(settings_bytes(), c.after ? settings_text(mods(), *c.after) : before);
    EXPECT_EQ(app->active_ids, c.after.value_or(c.before)) << "the list is read again";
    EXPECT_FALSE(app->status) << status_text();
  }
}

// The edit cannot write (a folder stands at its temporary file's name): the row's action shows
// the edit's error in the error colour, settings.ron stays as it was and the list shows it so.
TEST_F(ModList, AFailedEditShowsItsErrorAndTheFileAsItIs) {
  add_mod("alpha");
  write_settings({"alpha"});
  // Writing a file inside it makes settings.ron.tmp a folder that is not empty, so the edit can
  // neither open that name as a file nor simply replace it.
  dir.write("config/settings.ron.tmp/keep", "");
  open();
  const std::string before = settings_bytes();
  click_item(row_check("alpha#1"));
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  // The expected text comes from making the same edit directly, with the empty list that turning
  // alpha off would leave. It fails for the same reason, so the file stays unchanged for the
  // checks below.
  EXPECT_EQ(status_text(), mods::edit_settings_mods(settings(), std::vector<std::string>{}).error().full());
  EXPECT_THAT(status_text(), HasSubstr("settings.ron.tmp"));
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_EQ(app->active_ids, std::vector<std::string>{"alpha"}) << "the reload shows the file as it is";
  frame();
  EXPECT_EQ(item(status_text()).colour, kErrorColour);
  EXPECT_EQ(row_check("alpha#1").checked, true);
}

TEST_F(ModList, AMoveThatCannotHappenWritesNothing) {
  add_mod("alpha");
  add_mod("beta");
  write_settings_text("(mods: [\"alpha\", \"beta\"], mods_dir: Some(\"" + mods().string() + "\"))");
  open();
  const std::string before = settings_bytes();
  // The actions are applied directly because the window disables the arrows at the ends of the
  // list. Alpha is already first, beta already last, ghost is not listed and alpha is already on,
  // so none of the four has anything to change.
  apply_row_action(*app, Move{"alpha", -1});
  apply_row_action(*app, Move{"beta", +1});
  apply_row_action(*app, Move{"ghost", +1});
  apply_row_action(*app, TurnOn{"alpha"});
  EXPECT_EQ(settings_bytes(), before);
}

TEST_F(ModList, DeleteAsksWithTheRowsNameAndWhetherItIsALink) {
  add_mod("alpha", mod_ron("alpha", "Alpha"));
  add_mod("hd-textures", mod_ron("hd-textures", "HD textures"));
  fs::create_directories(dir / "pack");
  // The link lies inside the mod's folder and points outside the mods folder; the folder itself is
  // a real one. That is enough for the question to count the mod as linked.
  fs::create_directory_symlink(dir / "pack", mods() / "hd-textures" / "textures");
  // A mod.ron that does not parse gives no name, so the question falls back to the id as its
  // label.
  add_mod("broken", "(");
  write_settings({});
  open();
  struct Case {
    const char* row;
    DeleteMod expected;
  };
  for (const Case& c : {Case{"alpha", {"alpha", "Alpha", false}}, Case{"hd-textures", {"hd-textures", "HD textures", true}},
                        Case{"broken", {"broken", "broken", false}}}) {
    // The question from the previous case is still pending. It is dropped and the window settled,
    // so that the next click reaches the row.
    app->pending_confirm.reset();
    settle();
    click_item(row_control(c.row, ItemKind::button, "Delete"));
    ASSERT_TRUE(app->pending_confirm) << c.row;
    const auto* asked = std::get_if<DeleteMod>(&*app->pending_confirm);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->id, c.expected.id);
    EXPECT_EQ(asked->label, c.expected.label);
    EXPECT_EQ(asked->linked, c.expected.linked) << c.row;
    EXPECT_TRUE(fs::exists(mods() / c.row)) << "nothing is deleted before the yes";
  }
}

// Beta needs alpha but is listed before it, which an exchange can mend: the button writes alpha,
// beta, and the box is gone in the next frame.
TEST_F(ModList, FixLoadOrderPutsNeededModsFirst) {
  add_mod("alpha");
  add_mod("beta", mod_ron("beta", "Beta", "1.0.0", {needs("alpha")}));
  write_settings({"beta", "alpha"});
  open();
  const Item* box = notes_box();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(shown("A mod comes before a mod it needs."));
  EXPECT_FALSE(shown("Import it\u2026"));
  EXPECT_EQ(item(ItemKind::button, "Fix load order").colour, kAccentColour);
  click("Fix load order");
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"alpha", "beta"}));
  frame();
  EXPECT_EQ(notes_box(), nullptr);
}

// No order can satisfy both mods, so there is nothing for the box to offer; the reason appears in
// the rows instead.
TEST_F(ModList, TwoModsThatNeedEachOtherShowNoNotesBox) {
  add_mod("alpha", mod_ron("alpha", "Alpha", "1.0.0", {needs("beta")}));
  add_mod("beta", mod_ron("beta", "Beta", "1.0.0", {needs("alpha")}));
  write_settings({"alpha", "beta"});
  open();
  EXPECT_EQ(notes_box(), nullptr);
  EXPECT_THAT(row_labels("alpha#1").back(), ::testing::StartsWith("Not loaded: "));
}

TEST_F(ModList, TheHdTexturesNotesOfferTheirFixOrTheImport) {
  const std::string materials = mod_ron("generated-materials", "Materials", "1.0.0", {needs("hd-textures")});
  struct Case {
    const char* name;
    std::optional<std::string> hd_mod_ron;  // none: no hd-textures folder
    const char* note;
    bool fix;
    std::optional<std::vector<std::string>> after_fix;
  };
  // Whether the fix is offered depends on the folder, not on its mod.ron. In the second case the
  // note says "not installed", yet the folder exists and the fix lists it; with no folder, only
  // the import is left.
  const std::vector<Case> cases = {
      {"installed but off", mod_ron("hd-textures"),
       "The generated materials are made for the HD texture pack, which is off", true,
       std::vector<std::string>{"hd-textures", "generated-materials"}},
      {"a folder whose mod.ron does not read", std::string("("),
       "The generated materials are made for the HD texture pack, which is not installed", true,
       std::vector<std::string>{"hd-textures", "generated-materials"}},
      {"not installed", std::nullopt,
       "The generated materials are made for the HD texture pack, which is not installed", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods());
    add_mod("generated-materials", materials);
    if (c.hd_mod_ron) add_mod("hd-textures", *c.hd_mod_ron);
    write_settings({"generated-materials"});
    open();
    ASSERT_NE(notes_box(), nullptr);
    const Item& note = item(c.note);
    EXPECT_EQ(note.colour, kErrorColour);
    // Exactly one of the two buttons is shown in each case.
    EXPECT_EQ(shown("Fix load order"), c.fix);
    EXPECT_EQ(shown("Import it\u2026"), !c.fix);
    const std::string before = settings_bytes();
    if (c.fix) {
      click("Fix load order");
      EXPECT_EQ(settings_bytes(), settings_text(mods(), *c.after_fix));
    } else {
      click("Import it\u2026");
      EXPECT_EQ(app->open_dialog, DialogKind::HdTextures);
      // The import button only opens the dialog; settings.ron is not touched by the click.
      EXPECT_EQ(settings_bytes(), before);
    }
  }
}

// Both mods are on but in the wrong order. The note has its own wording for this pair, and the fix
// exchanges the two entries.
TEST_F(ModList, TheHdTexturesAfterTheMaterialsNote) {
  add_mod("hd-textures");
  add_mod("generated-materials", mod_ron("generated-materials", "Materials", "1.0.0", {needs("hd-textures")}));
  write_settings({"generated-materials", "hd-textures"});
  open();
  EXPECT_TRUE(shown("The HD texture pack must load before the generated materials"));
  click("Fix load order");
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"hd-textures", "generated-materials"}));
}

}  // namespace
}  // namespace brenvik::modmanager::testing
