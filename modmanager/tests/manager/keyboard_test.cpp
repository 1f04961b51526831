// The window from the keyboard: the focus starts in the list, Tab and Shift-Tab walk the
// controls in reading order (round), arrows move in the list, Space toggles a mod, and the delete
// question starts on the answer that changes nothing and keeps Tab to itself.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

using toolkit::Key;

class Keyboard : public ManagerTest {
 protected:
  // The focused control: its kind, its text and its row (the scope id above it).
  std::string focused() const {
    for (const Item& it : registry().items) {
      if (!it.focused) continue;
      std::string where = it.id.substr(0, it.id.rfind('/'));
      where = where.substr(where.rfind('/') + 1);
      return fmt::format("{} {} {}", toolkit::item_kind_name(it.kind), it.text, where);
    }
    return "nothing";
  }
  std::vector<std::string> tabs(int count, bool back = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) {
      if (back) driver.key_down(Key::shift);
      key(Key::tab);
      if (back) driver.key_up(Key::shift);
      seen.push_back(focused());
    }
    return seen;
  }
};

TEST_F(Keyboard, TabWalksTheWindowFromTheListRoundAndBack) {
  add_mod("alpha", mod_ron("alpha", "Alpha"));
  add_mod("beta", mod_ron("beta", "Beta"));
  write_settings({"alpha", "beta"});
  open();
  settle();
  EXPECT_EQ(focused(), "checkbox  alpha#1") << "the focus starts on the first row's check box";
  EXPECT_NE(registry().find(ItemKind::checkbox, "")->id.find("alpha#1"), std::string::npos);
  // Alpha's Load earlier and Beta's Load later are disabled: Tab passes them by.
  const std::vector<std::string> forward = {
      "painted_button Load later alpha#1", "button Delete alpha#1",      "checkbox  beta#2",
      "painted_button Load earlier beta#2", "button Delete beta#2",      "menu_button Tools top",
      "button Install mod\u2026 mods",       "button Install folder\u2026 mods", "checkbox  alpha#1"};
  EXPECT_EQ(tabs(9), forward);
  const std::vector<std::string> back = {"button Install folder\u2026 mods", "button Install mod\u2026 mods",
                                         "menu_button Tools top"};
  EXPECT_EQ(tabs(3, true), back);
}

// A list far longer than the window: Shift-Tab from the controls after the list enters it at
// its last row (not the last row drawn near the view), and Tab from the controls after it, with
// the list scrolled to its end, enters it at its first row.
TEST_F(Keyboard, TabEntersALongListAtItsEnds) {
  std::vector<std::string> ids;
  for (int i = 0; i < 80; ++i) {
    const std::string id = fmt::format("mod{:02}", i);
    add_mod(id, mod_ron(id, id));
    ids.push_back(id);
  }
  write_settings(ids);
  open();
  settle();
  EXPECT_EQ(focused(), "checkbox  mod00#1");
  ASSERT_EQ(registry().find(ItemKind::label, "mod79"), nullptr) << "the list's last row is drawn at the start";
  const std::vector<std::string> back = {"button Install folder\u2026 mods", "button Install mod\u2026 mods",
                                         "menu_button Tools top"};
  EXPECT_EQ(tabs(3, true), back);
  tabs(1, true);
  settle();
  EXPECT_EQ(focused(), "button Delete mod79#80");
  EXPECT_NE(registry().find(ItemKind::label, "mod79"), nullptr) << "the list is scrolled to its last row";
  const std::vector<std::string> forward = {"menu_button Tools top", "button Install mod\u2026 mods",
                                            "button Install folder\u2026 mods"};
  EXPECT_EQ(tabs(3), forward);
  tabs(1);
  settle();
  EXPECT_EQ(focused(), "checkbox  mod00#1");
}

TEST_F(Keyboard, ArrowsMoveInTheListAndSpaceTogglesAMod) {
  add_mod("alpha", mod_ron("alpha", "Alpha"));
  add_mod("beta", mod_ron("beta", "Beta"));
  write_settings({"alpha", "beta"});
  open();
  settle();
  key(Key::down);
  settle();
  const Item* box = nullptr;
  for (const Item& it : registry().items) {
    if (it.focused) box = &it;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind, ItemKind::checkbox);
  EXPECT_NE(box->id.find("beta#2"), std::string::npos) << box->id;
  key(Key::space);
  settle();
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"alpha"})) << "Space turned Beta off";
}

TEST_F(Keyboard, TheDeleteQuestionStartsOnCancelAndKeepsTabToItself) {
  add_mod("alpha", mod_ron("alpha", "Alpha"));
  write_settings({"alpha"});
  open();
  settle();
  EXPECT_EQ(tabs(1), (std::vector<std::string>{"button Delete alpha#1"}));
  key(Key::space);
  settle();
  ASSERT_TRUE(shown("Delete Alpha?"));
  EXPECT_EQ(focused(), "button Cancel confirm") << "not Delete";
  EXPECT_EQ(tabs(3), (std::vector<std::string>{"button Delete confirm", "button Cancel confirm", "button Delete confirm"}));
  EXPECT_EQ(tabs(1, true), (std::vector<std::string>{"button Cancel confirm"}));
  key(Key::space);
  settle();
  EXPECT_FALSE(app->pending_confirm) << "Space on Cancel answers no";
  EXPECT_FALSE(shown("Delete Alpha?"));
  EXPECT_TRUE(fs::exists(mods() / "alpha"));
}

}  // namespace
}  // namespace brenvik::modmanager::testing
