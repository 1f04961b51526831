// The refusal text for a player whose world mods differ from the server's.
#include <gtest/gtest.h>

#include "brenvik/net/modsync/offer/session_mods.hpp"

namespace brenvik::net::modsync {
namespace {

TEST(SessionModsText, Cases) {
  using List = std::vector<std::string>;
  struct Case {
    List server, player;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"a@1", "b@2"}, {"a@1", "b@2"}, std::nullopt},
      {{"a@1", "b@2"}, {"b@1", "c@3"}, "This server plays a 1, b 2: install and turn on a 1; b must be 2 (you have 1); turn off c 3."},
      {{}, {"x@1"}, "This server plays the disc's London (no world mods): turn off x 1."},
      {{"a@1", "b@2"}, {"b@2", "a@1"}, "This server plays a 1, b 2: load them in this order: a 1, b 2."},
      {{"a@1"}, {"a"}, "This server plays a 1: a must be 1 (you have )."},
      {{"a"}, {"a@"}, "This server plays a : load them in this order: a ."},
      {{"a@1", "a@1"}, {"a@1"}, "This server plays a 1, a 1: load them in this order: a 1, a 1."},
      {{"A@1"}, {"a@1"}, "This server plays A 1: install and turn on A 1; turn off a 1."},
      // A matching entry is passed over; a later duplicate with another version still speaks.
      {{"a@1"}, {"a@1", "a@2"}, "This server plays a 1: a must be 1 (you have 2)."},
      // At most one line per server entry: the first differing version.
      {{"a@1"}, {"a@2", "a@3"}, "This server plays a 1: a must be 1 (you have 2)."},
      // The version is everything after the first "@".
      {{"a@1@x"}, {"a@1"}, "This server plays a 1@x: a must be 1@x (you have 1)."},
      {{"a@1", "b@1", "c@1"}, {},
       "This server plays a 1, b 1, c 1: install and turn on a 1, b 1, c 1."},
  };
  for (const auto& c : cases) EXPECT_EQ(session_mods_text(c.server, c.player), c.text);
}

}  // namespace
}  // namespace brenvik::net::modsync
