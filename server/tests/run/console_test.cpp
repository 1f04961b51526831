// The console thread over a pipe, the console commands on a server, and the event lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server/run/console.hpp"
#include "brenvik/server/run/event_lines.hpp"
#include "brenvik/server/run/server_run.hpp"
#include "run_fixtures.hpp"

namespace brenvik::server::test {
namespace {

namespace event = net::server::server_event;

// Runs console_loop over a pipe fed with `input` (then closed) and returns every line sent.
std::vector<std::string> console_lines(const std::string& input, bool hosted) {
  // fds[0] is the end to read from and fds[1] the end to write to.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ConsoleChannel channel = make_console_channel();
  // Started before the write, so that input larger than the pipe's buffer is drained while it is
  // written instead of blocking this thread. The sender moves into the thread, and the receiver
  // stays here.
  std::thread reader(console_loop, fds[0], std::move(channel.sender), hosted);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(fds[1]);
  // Returns because the write end was closed above: the loop sees the end of input. With that end
  // still open, this would wait for ever.
  reader.join();
  ::close(fds[0]);
  // The thread has finished, so every line it sent is already queued, and an empty try_take means
  // there are no more.
  std::vector<std::string> lines;
  while (auto line = channel.receiver.try_take()) lines.push_back(*line);
  return lines;
}

TEST(ConsoleLoop, TrimsDecodesAndKeepsALastLineWithoutItsEnd) {
  // Spaces, tabs and the carriage return go from the ends of a line, but the two spaces inside
  // "say  two words" stay, and an empty line is sent as an empty string. The invalid byte becomes
  // the replacement character. The literal is split after \xff because the hex escape would
  // otherwise take in the letters "ab".
  EXPECT_EQ(console_lines("  quit \t\nplayers\r\n\n\xff" "ab\nsay  two words\nlast", false),
            (std::vector<std::string>{"quit", "players", "", "\xEF\xBF\xBD" "ab", "say  two words", "last"}));
}

TEST(ConsoleLoop, TheEndOfInputSendsQuitOnlyWhenHosted) {
  // The added quit comes after the lines already read, so commands typed before the end of input
  // are still handled first.
  EXPECT_EQ(console_lines("players\n", true), (std::vector<std::string>{"players", "quit"}));
  EXPECT_EQ(console_lines("players\n", false), (std::vector<std::string>{"players"}));
  EXPECT_EQ(console_lines("", true), (std::vector<std::string>{"quit"}));
}

TEST(ConsoleLoop, ASendAfterTheReleaseEndsTheThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ConsoleChannel channel = make_console_channel();
  // Released before the thread starts, so that even its first send fails and the outcome does not
  // depend on timing.
  channel.receiver.release();
  std::thread reader(console_loop, fds[0], std::move(channel.sender), true);
  // The input stays open: only the failed send can end the thread.
  ASSERT_EQ(::write(fds[1], "players\n", 8), 8);
  // If the loop ignored the failed send, it would wait for more input and this join would hang.
  reader.join();
  ::close(fds[1]);
  ::close(fds[0]);
  EXPECT_FALSE(channel.receiver.try_take());
}

// One server on the sample disc for the command cases.
net::server::Server& command_server() {
  // Declared before the run, so it is destroyed after it.
  static RunEnv env;
  // Built on the first call and then shared by all the command tests, so a test that changes the
  // server has to undo its changes.
  static std::unique_ptr<ServerRun> run = [] {
    std::ostringstream out;
    // The console is off because the tests pass their lines to the handlers themselves and must
    // not compete with a thread reading standard input.
    auto started = start_server(env.disc_args({"--bots", "2", "--bots-at", "0,0"}), out, StartOptions{.console = false});
    EXPECT_TRUE(started) << started.error().full();
    return started ? std::move(*started) : nullptr;
  }();
  return *run->server;
}

// One row of the table. The verdict and the log are checked separately, because a command can be
// wrong or do nothing visible and still let the server go on.
struct CommandCase {
  const char* name;
  std::vector<std::string> lines;  // typed in one tick
  ConsoleVerdict verdict;
  std::vector<std::string> logged;  // the server run's lines, in order
  bool warned = false;
  // GoogleTest finds this function by its argument's type and prints the name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

// Empty because the server comes from command_server(), not from a fixture built anew for each
// case.
class ConsoleCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(ConsoleCommands, RunAsTyped) {
  const CommandCase& c = GetParam();
  net::server::Server& server = command_server();
  ConsoleChannel channel = make_console_channel();
  // All the lines are queued before the handler runs, so one call has to work through them in
  // order.
  for (const auto& line : c.lines) channel.sender.send(line);
  // Created after the server is up, so the lines logged at its start do not reach the comparison.
  core::log::CaptureSink sink;
  EXPECT_EQ(handle_console_lines(channel.receiver, server), c.verdict);
  EXPECT_EQ(run_lines(sink.records()), c.logged);
  bool warned = false;
  // Looks at every captured record, not just those that run_lines picks out, so an unexpected
  // warning from elsewhere also fails the case.
  for (const auto& record : sink.records()) warned |= record.level == core::log::Level::warn;
  EXPECT_EQ(warned, c.warned);
}

// Commands match by their first word and by exact case. After quit the remaining lines are left
// alone: in the case with "quit" and then "Quit", handling the second line would have logged an
// unknown command. The names may hold just letters, digits and underscores, since GoogleTest makes
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Server, ConsoleCommands,
    testing::Values(
        CommandCase{"quit", {"quit"}, ConsoleVerdict::stop, {"shutting down"}},
        CommandCase{"exit_with_more_text", {"exit now please"}, ConsoleVerdict::stop, {"shutting down"}},
        CommandCase{"capital_quit_is_unknown",
                    {"Quit"},
                    ConsoleVerdict::go_on,
                    {"unknown command \"Quit\" (players, mods, say <text>, quit)"},
                    true},
        CommandCase{"an_empty_line", {""}, ConsoleVerdict::go_on, {}},
        CommandCase{"say_alone_and_with_text", {"say", "say  hello"}, ConsoleVerdict::go_on, {}},
        CommandCase{"quit_before_say_leaves_the_say", {"quit", "Quit"}, ConsoleVerdict::stop, {"shutting down"}},
        CommandCase{"two_in_their_order",
                    {"Nope", "mods"},
                    ConsoleVerdict::go_on,
                    {"unknown command \"Nope\" (players, mods, say <text>, quit)", "running: []"},
                    true},
        CommandCase{"a_word_with_a_control_character",
                    {"pl\x01" "ayers"},
                    ConsoleVerdict::go_on,
                    {"unknown command \"pl\\u{1}ayers\" (players, mods, say <text>, quit)"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleCommands, PlayersListsTheJoinedPlayersOnly) {
  net::server::Server& server = command_server();
  auto& clients = server.clients;
  // A joined player with a name that tries to start a line of its own, and one not yet joined.
  net::server::ClientRecord joined;
  // The player numbers 7 and 8 differ from the keys 1 and 2 used below, so the output shows which
  // of the two is printed.
  joined.player_id = 7;
  joined.name = "Ann\n[info] forged";
  net::server::ClientRecord joining;
  joining.player_id = 8;
  clients.emplace(1, std::move(joined));
  clients.emplace(2, std::move(joining));
  core::log::CaptureSink sink;
  // The words after the command are ignored. The server's two bots do not appear in the expected
  // output either.
  EXPECT_EQ(handle_console_line("players with text", server), ConsoleVerdict::go_on);
  // The server is shared, so these records must not remain for later tests.
  clients.erase(1);
  clients.erase(2);
  // The line break in the name comes out as a backslash and an n, which keeps the output to a
  // single entry.
  EXPECT_EQ(run_lines(sink.records()), std::vector<std::string>{"player 7: Ann\\n[info] forged"});
}

// The running mods as one quoted list in load order, then one line per stopped mod in the order
// they stopped; a name or reason cannot start a line of its own.
TEST(ConsoleCommands, ModsListsTheRunningThenTheStoppedMods) {
  net::server::Server& server = command_server();
  // Filled by hand with just the names and reasons the command prints, so no mod has to be loaded
  // or run.
  server_mods::ServerModHost host;
  for (const char* name : {"zeta", "al\"pha"}) {
    server_mods::ServerMod mod;
    // The name lives in the state and not in the mod itself, so the state has to exist before the
    // name is set.
    mod.state = std::make_unique<server_mods::ModState>();
    mod.state->name = name;
    host.mods.push_back(std::move(mod));
  }
  host.stopped = {{"b", "unreachable executed"}, {"c\n[info] forged", "all fuel consumed"}};
  core::log::CaptureSink sink;
  // The host is an optional argument: the table above runs "mods" without passing one and gets
  // "running: []".
  EXPECT_EQ(handle_console_line("mods", server, &host), ConsoleVerdict::go_on);
  EXPECT_EQ(run_lines(sink.records()),
            (std::vector<std::string>{"running: [\"zeta\", \"al\\\"pha\"]", "stopped: b: unreachable executed",
                                      "stopped: c\\n[info] forged: all fuel consumed"}));
}

TEST(EventLines, EachVariantAsItsDebugText) {
  // The expected texts pin the exact form: quotes, backslashes and line breaks are escaped, a
  // missing killer is None and a known one is wrapped in Some. Mod data appears as a count, so {0,
  // 7, 255} becomes "3 bytes".
  const std::vector<std::pair<net::server::ServerEvent, std::string>> cases = {
      {event::Joined{3, "Ann \"A\"\\"}, "Joined { player: PlayerNo(3), name: \"Ann \\\"A\\\"\\\\\" }"},
      {event::Left{4}, "Left { player: PlayerNo(4) }"},
      {event::Chat{1, "hi\nthere"}, "Chat { player: PlayerNo(1), text: \"hi\\nthere\" }"},
      {event::Mod{2, "race", {0, 7, 255}}, "Mod { player: PlayerNo(2), channel: \"race\", data: 3 bytes }"},
      {event::Mod{2, "", {}}, "Mod { player: PlayerNo(2), channel: \"\", data: 0 bytes }"},
      {event::Died{5, std::nullopt}, "Died { player: PlayerNo(5), by: None }"},
      {event::Died{5, 6}, "Died { player: PlayerNo(5), by: Some(PlayerNo(6)) }"},
      {event::Interact{1, "shop", 9, "open"}, "Interact { player: PlayerNo(1), owner: \"shop\", handle: 9, action: \"open\" }"},
      {event::PickedUp{1, "shop", 10}, "PickedUp { player: PlayerNo(1), owner: \"shop\", handle: 10 }"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(server_event_text(event), text);

  // Outside text is shown to 200 characters and a mod message by its size, however large.
  const std::string long_text(70'000, 'a');
  // The first 200 characters and an ellipsis stand inside the quotes. The size after them is that
  // of the whole text, 70000 bytes, not of the part shown.
  const std::string clipped = "\"" + std::string(200, 'a') + "\u2026\" (70000 bytes)";
  EXPECT_EQ(server_event_text(event::Mod{2, "race", std::vector<std::uint8_t>(65'536, 255)}),
            "Mod { player: PlayerNo(2), channel: \"race\", data: 65536 bytes }");
  // Both the owner and the action are too long here, so each has to be clipped separately while
  // the handle between them stays whole.
  EXPECT_EQ(server_event_text(event::Interact{1, long_text, 9, long_text}),
            "Interact { player: PlayerNo(1), owner: " + clipped + ", handle: 9, action: " + clipped + " }");

  // The sink has to exist before the events are logged, as it captures what is written while it is
  // alive.
  core::log::CaptureSink sink;
  std::vector<net::server::ServerEvent> events{event::Left{4}, event::Died{5, std::nullopt}};
  log_server_events(events);
  // Each event gives one line with the same text as server_event_text, in the order of the list.
  EXPECT_EQ(run_lines(sink.records()),
            (std::vector<std::string>{"Left { player: PlayerNo(4) }", "Died { player: PlayerNo(5), by: None }"}));
}

}  // namespace
}  // namespace brenvik::server::test
