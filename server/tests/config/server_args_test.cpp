// The command line: every option, its errors and the usage text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brenvik/server/config/server_config.hpp"

namespace brenvik::server {
namespace {

// Lets the tests pass a braced list. The program's own name is not part of it: the first element
// is already read as an option.
core::Result<ServerConfig> parse(std::vector<std::string> args) { return parse_server_args(args); }

// Returns the full error text. If parsing succeeds by mistake, the empty string it returns makes
// the caller's comparison fail as well, without touching an error that does not exist.
std::string error_of(std::vector<std::string> args) {
  const auto config = parse(std::move(args));
  // The fatal ASSERT form needs a function returning void, so this one records the failure and
  // goes on.
  EXPECT_FALSE(config.has_value());
  return config ? std::string() : config.error().full();
}

// The result is dereferenced unchecked, so the text must be a valid address with a port.
SocketAddress address(std::string_view text) { return *parse_socket_address(text); }

// The length, the single line and the wording are pinned separately. A new option therefore
// changes both the number and the text here, while the error cases below build on server_usage and
// follow by themselves.
TEST(ServerArgs, UsageTextIsOneLineOf374Characters) {
  EXPECT_EQ(server_usage.size(), 374u);
  EXPECT_EQ(server_usage.find('\n'), std::string_view::npos);
  EXPECT_EQ(server_usage,
            "brenvik-server [--iso PATH] [--bind ADDR:PORT] [--public ADDR:PORT]... [--name NAME] [--max-players N] "
            "[--bots N] [--driving-bots N] [--bots-at X,Z] [--mods DIR] [--client-entities] [--player-map "
            "off|near|all] [--client-mods DIR] [--mod-mirror URL]... [--publish-mods DIR] [--key FILE] [--hosted] "
            "[--settings FILE] [--game-mods DIR] [--with ID,...] [--vanilla] [--cache DIR]");
}

TEST(ServerArgs, NoArgumentsGiveTheDefaults) {
  const auto config = parse({});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->bind.to_string(), "0.0.0.0:7777");
  EXPECT_EQ(config->name, "The Brenvik");
  EXPECT_EQ(config->max_players, 64u);
  EXPECT_EQ(config->bots, 0u);
  EXPECT_EQ(config->driving_bots, 0u);
  // Unset is the point here: a with_mods that held an empty list would count as set and fail this
  // check.
  EXPECT_FALSE(config->iso || config->bots_at || config->client_mods || config->publish_mods || config->key ||
               config->settings || config->game_mods || config->with_mods || config->cache);
  EXPECT_TRUE(config->public_addresses.empty());
  EXPECT_TRUE(config->mod_mirrors.empty());
  EXPECT_FALSE(config->client_entities);
  EXPECT_FALSE(config->hosted);
  EXPECT_EQ(config->player_map, PlayerMapMode::off);
  // Compared with the function's result and not a fixed path, because that folder depends on the
  // environment of the test run.
  EXPECT_EQ(config->server_mods_dir, server_mods_root_default());
}

TEST(ServerArgs, ServerModsRootFollowsTheDataFolder) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  // The text is copied because setenv may invalidate the pointer getenv returned. After this,
  // saved_data serves just to tell whether the variable was set.
  const std::string data = saved_data ? saved_data : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(server_mods_root_default(), "/srv/data/brenvik-ostrave/server-mods");
  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // The fallback is below HOME, so without HOME there is no expected path to build.
  if (home) {
    EXPECT_EQ(server_mods_root_default(), std::filesystem::path(home) / ".local/share/brenvik-ostrave/server-mods");
  }
  // If the variable was unset at the start, it is already back in that state.
  if (saved_data) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

TEST(ServerArgs, EveryOptionSetsItsField) {
  // Repeated options behave in two ways: the second --name replaces the first, even though the
  // first is empty, while --public and --mod-mirror add to a list. The values also cover trimming
  // around commas, a mode in capitals, and paths with "..", "~" and "$HOME" that must come through
  // unchanged.
  const auto config = parse({"--iso", "a b/../game.iso", "--bind", "[::1]:9000", "--public", "10.0.0.1:1",
                             "--public", "10.0.0.2:2", "--name", "", "--name", "Second", "--max-players", "10",
                             "--bots", "4", "--driving-bots", "2", "--bots-at", " 10 , -20.5 ", "--mods", "~/m",
                             "--client-entities", "--player-map", "NEAR", "--client-mods", "cm", "--mod-mirror",
                             "https://a/", "--mod-mirror", "https://", "--publish-mods", "pub", "--key", "k.key",
                             "--hosted", "--settings", "s.ron", "--game-mods", "gm", "--with", " x , y ", "--cache",
                             "$HOME/c"});
  ASSERT_TRUE(config.has_value()) << config.error().full();
  EXPECT_EQ(*config->iso, "a b/../game.iso");
  EXPECT_EQ(config->bind.to_string(), "[::1]:9000");
  // Fatal, because the next two lines index into the list.
  ASSERT_EQ(config->public_addresses.size(), 2u);
  EXPECT_EQ(config->public_addresses[0], address("10.0.0.1:1"));
  EXPECT_EQ(config->public_addresses[1], address("10.0.0.2:2"));
  EXPECT_EQ(config->name, "Second");
  EXPECT_EQ(config->max_players, 10u);
  EXPECT_EQ(config->bots, 4u);
  EXPECT_EQ(config->driving_bots, 2u);
  // Both numbers have exact binary forms, so comparing floats for equality is sound. The extra
  // parentheses keep the macro from splitting the braces at the comma.
  EXPECT_EQ(*config->bots_at, (BotsAt{10.0f, -20.5f}));
  EXPECT_EQ(config->server_mods_dir, "~/m");
  EXPECT_TRUE(config->client_entities);
  EXPECT_EQ(config->player_map, PlayerMapMode::near);
  EXPECT_EQ(*config->client_mods, "cm");
  EXPECT_EQ(config->mod_mirrors, (std::vector<std::string>{"https://a/", "https://"}));
  EXPECT_EQ(*config->publish_mods, "pub");
  EXPECT_EQ(*config->key, "k.key");
  EXPECT_TRUE(config->hosted);
  EXPECT_EQ(*config->settings, "s.ron");
  EXPECT_EQ(*config->game_mods, "gm");
  // Spaces around each id are trimmed, so " x , y " gives "x" and "y".
  EXPECT_EQ(*config->with_mods, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*config->cache, "$HOME/c");
}

// If "--bots" were read as an option here, the parse would fail for want of a value. Instead it
// becomes the name, and the number of bots stays 0.
TEST(ServerArgs, AValueIsTheNextArgumentWhateverItLooksLike) {
  const auto config = parse({"--name", "--bots"});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->name, "--bots");
  EXPECT_EQ(config->bots, 0u);
}

// Driving bots are cut down to the number of bots once all arguments are read, so the order of the
// two options does not matter: 9 driving bots with 3 bots give 3 either way. With no --bots the
// count is 0, so 2 driving bots become 0.
TEST(ServerArgs, PlayerLimitAndDrivingBotsFollowTheBots) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t max_players, driving_bots;
  };
  // A player limit of 0 is raised to 1, and as many bots as players is still allowed. The last row
  // uses the largest 64-bit value for both, which must parse and compare without overflow.
  const Case cases[] = {
      {{"--bots", "5"}, 64, 0},
      {{"--max-players", "4", "--bots", "4"}, 4, 0},
      {{"--max-players", "0"}, 1, 0},
      {{"--driving-bots", "9", "--bots", "3"}, 64, 3},
      {{"--bots", "3", "--driving-bots", "9"}, 64, 3},
      {{"--driving-bots", "2"}, 64, 0},
      {{"--bots", "+3", "--driving-bots", "1"}, 64, 1},
      {{"--bots", "18446744073709551615", "--max-players", "18446744073709551615"}, UINT64_MAX, 0},
  };
  for (const auto& c : cases) {
    const auto config = parse(c.args);
    ASSERT_TRUE(config.has_value()) << c.args[1];
    EXPECT_EQ(config->max_players, c.max_players) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(config->driving_bots, c.driving_bots) << c.args[0] << " " << c.args[1];
  }
  // A leading plus sign is accepted in a count.
  EXPECT_EQ(parse({"--bots", "+3"})->bots, 3u);
}

// Both options write with_mods, so the later one wins. --vanilla stores an empty list instead of
// clearing the field, which is why the dereference holds in each line.
TEST(ServerArgs, WithAndVanillaWriteOneField) {
  EXPECT_EQ(*parse({"--with", "a,b", "--vanilla"})->with_mods, std::vector<std::string>{});
  EXPECT_EQ(*parse({"--vanilla", "--with", "a"})->with_mods, std::vector<std::string>{"a"});
  // Pieces that are blank after trimming are dropped, which leaves a list that is set but empty,
  // the same as --vanilla.
  EXPECT_EQ(*parse({"--with", " , ,, "})->with_mods, std::vector<std::string>{});
  // The ids keep the order they were typed in and are not sorted.
  EXPECT_EQ(*parse({"--with", "c,,b ,a"})->with_mods, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ServerArgs, PlayerMapModes) {
  EXPECT_EQ(parse_player_map_mode("off"), PlayerMapMode::off);
  EXPECT_EQ(parse_player_map_mode("NEAR"), PlayerMapMode::near);
  EXPECT_EQ(parse_player_map_mode("All"), PlayerMapMode::all);
  // Neither a longer word nor a first letter matches. The last entry starts with an accented
  // letter, which is not folded to a plain "a".
  for (const auto* text : {"everyone", "nearby", "o", "", "alll", "\xC3\xA0ll"})
    EXPECT_FALSE(parse_player_map_mode(text).has_value()) << text;
}

TEST(ServerArgs, ErrorsOfEachOption) {
  // A string copy, because server_usage is a string view and cannot be joined to the literals
  // below with a plus sign.
  const std::string usage(server_usage);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Unknown arguments and missing values carry the usage text after a line break, while a bad
  // value gets just its own message. Arguments are read from left to right and the first failure
  // wins, so "--help" before a bad number gives the usage and after it the number's error. The
  // bots are checked against the limit after reading, so both orders of 4 bots and 2 players fail
  // alike, and 65 bots fail against the default of 64.
  const Case cases[] = {
      {{"-h"}, usage},
      {{"--help"}, usage},
      {{"--bind=0.0.0.0:1"}, "unknown argument \"--bind=0.0.0.0:1\"\n" + usage},
      {{"-x"}, "unknown argument \"-x\"\n" + usage},
      {{"--HOSTED"}, "unknown argument \"--HOSTED\"\n" + usage},
      {{"a\"b\\c\td\re\nf\x01"}, "unknown argument \"a\\\"b\\\\c\\td\\re\\nf\\u{1}\"\n" + usage},
      // Only control characters are escaped: a combining mark and a no-break space stay.
      {{"e\xCC\x81\xC2\xA0x\xC2\x85"}, "unknown argument \"e\xCC\x81\xC2\xA0x\\u{85}\"\n" + usage},
      {{"--iso"}, "--iso needs a value\n" + usage},
      {{"--hosted", "--cache"}, "--cache needs a value\n" + usage},
      {{"--max-players", "2", "--bots", "4"}, "--bots 4: more than --max-players 2 allows (bots are players)"},
      {{"--bots", "4", "--max-players", "2"}, "--bots 4: more than --max-players 2 allows (bots are players)"},
      {{"--bots", "65"}, "--bots 65: more than --max-players 64 allows (bots are players)"},
      {{"--bots", "-1"}, "--bots: invalid digit found in string"},
      {{"--bots", "3x"}, "--bots: invalid digit found in string"},
      {{"--bots", ""}, "--bots: cannot parse integer from empty string"},
      {{"--bots", "18446744073709551616"}, "--bots: number too large to fit in target type"},
      {{"--max-players", " 1"}, "--max-players: invalid digit found in string"},
      {{"--driving-bots", "++1"}, "--driving-bots: invalid digit found in string"},
      {{"--bind", "localhost:7777"}, "--bind: invalid socket address syntax"},
      {{"--bind", "::1:7777"}, "--bind: invalid socket address syntax"},
      {{"--public", "1.2.3.4:65536"}, "--public: invalid socket address syntax"},
      {{"--public", "1.2.3.4"}, "--public: invalid socket address syntax"},
      {{"--bots-at", "100"}, "--bots-at X,Z"},
      {{"--bots-at", "1,2,3"}, "--bots-at: invalid float literal"},
      {{"--bots-at", "x,2"}, "--bots-at: invalid float literal"},
      {{"--bots-at", ",2"}, "--bots-at: cannot parse float from empty string"},
      {{"--player-map", "everyone"}, "--player-map \"everyone\": off, near or all"},
      {{"--player-map", "nearby"}, "--player-map \"nearby\": off, near or all"},
      {{"--player-map", "o"}, "--player-map \"o\": off, near or all"},
      {{"--player-map", ""}, "--player-map \"\": off, near or all"},
      {{"--mod-mirror", "HTTPS://m"}, "--mod-mirror \"HTTPS://m\": a mirror must be https://"},
      {{"--mod-mirror", "http://m"}, "--mod-mirror \"http://m\": a mirror must be https://"},
      {{"--bots", "x", "--help"}, "--bots: invalid digit found in string"},
      {{"--help", "--bots", "x"}, usage},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.message) << c.args[0];
}

TEST(ServerArgs, AnArgumentThatIsNotUtf8EndsTheRun) {
  // The lone byte at the end is not valid UTF-8, so the message shows the replacement character,
  // bytes EF BF BD, in its place. This also holds for an argument that is an option's value.
  EXPECT_EQ(error_of({"--name", "caf\xE9"}), "argument \"caf\xEF\xBF\xBD\" is not valid UTF-8");
  EXPECT_EQ(error_of({"\xFF--hosted"}), "argument \"\xEF\xBF\xBD--hosted\" is not valid UTF-8");
  // Arguments after the first failure are not read.
  EXPECT_EQ(error_of({"--bots", "x", "\xFF"}), "--bots: invalid digit found in string");
}

// A key path from the command line is returned as typed, even when relative. Without one, the key
// lies in the data folder, which follows XDG_DATA_HOME.
TEST(ServerArgs, KeyPath) {
  ServerConfig config = server_config_default();
  config.key = "relative/my.key";
  EXPECT_EQ(*server_key_path(config), "relative/my.key");
  // The same configuration is used again, now as if --key had not been given.
  config.key.reset();
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string data = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(*server_key_path(config), "/srv/data/brenvik-ostrave/server.key");
  // The variable is still set to the test's value here, so a variable that was unset before has to
  // be removed explicitly.
  if (saved)
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace brenvik::server
