// The built brenvik-server run as a user would: its own home folders, the sample disc, a port the
// system chooses; the console over its standard input, signals by its pid, and the failures that
// end it with one line and status 1.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/process.hpp"
#include "run_fixtures.hpp"

namespace brenvik::server::test {
namespace {

using namespace std::chrono_literals;

// Generous limits: they only turn a hang into a failure.
constexpr auto start_limit = 60s;
// Used once a run has been told to end by quit, a signal or closed input; runs expected to fail on
// their own while starting get start_limit instead.
constexpr auto end_limit = 30s;

// The program's settings as values to hand to a child process, so the test process's own
// environment stays as it is. Tests declare it before the program they start, so it is destroyed
// after that program object and the folders are there for the whole run.
struct ProgramEnv {
  testkit::TempDir root;

  ProgramEnv() {
    for (const char* name : {"home", "data", "cache", "config", "game-mods"}) std::filesystem::create_directories(root / name);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"BRENVIK_CONFIG_DIR", (root / "config").string()},
            {"BRENVIK_LOG_STYLE", "never"}};
  }
  std::vector<std::string> args(std::vector<std::string> more, bool disc = true) const {
    std::vector<std::string> all{"--game-mods", (root / "game-mods").string(), "--vanilla"};
    if (disc) all.insert(all.end(), {"--iso", sample_iso().string()});
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // Starts the program on the shared arguments. Tests that need another command line, or a program
  // object of their own, build a PipedProgram directly. `output_reader` false is for runs whose
  // ready line has to fail.
  std::unique_ptr<testkit::PipedProgram> start(std::vector<std::string> more, bool output_reader = true) const {
    return std::make_unique<testkit::PipedProgram>(BRENVIK_SERVER_PROGRAM, args(std::move(more)), env(), root.path(),
                                                   output_reader);
  }
};

// Port 0 lets the system choose a free one, so runs side by side do not collide; the real port is
// in the ready line. The tests build on these counts: bots are players 1 to 4, 1 and 2 drive, and
// an outside player becomes number 5.
const std::vector<std::string> hosted_with_bots{"--bind", "127.0.0.1:0", "--hosted", "--bots", "4",
                                                "--driving-bots", "2", "--bots-at", "0,0"};

// Reads the ready line and checks it names a port.
testing::AssertionResult is_ready(testkit::PipedProgram& program) {
  // This takes the line out of the program's output. A test that needs the port reads the line
  // itself instead of calling is_ready, since it cannot be read twice.
  const auto line = program.read_line(start_limit);
  if (!line) return testing::AssertionFailure() << "no ready line; stderr:\n" << program.error_text();
  // The whole line has to match, and the first digit may not be 0, so a server that repeated the
  // requested port 0 instead of the one it got would fail here.
  if (!std::regex_match(*line, std::regex("ready [1-9][0-9]*"))) return testing::AssertionFailure() << *line;
  return testing::AssertionSuccess();
}

// Counts the places where `part` starts. The search goes on one character after the last hit, not
// after its end, so overlapping hits count too: "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Program, RunsTheConsoleAndQuits) {
  ProgramEnv env;
  auto program = env.start(hosted_with_bots);
  ASSERT_TRUE(is_ready(*program));
  // Let the bots join before asking for them.
  std::this_thread::sleep_for(1s);
  // Three commands in one write, so the console has to split its input into lines. The capital in
  // "Quit" is deliberate: command names are case-sensitive, and this one must be reported as
  // unknown and leave the server running.
  ASSERT_TRUE(program->write_input("players\nsay hello\nQuit\n"));
  // Gives the console time to work through the three lines before the real quit arrives.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  // is_ready already took the ready line, so any further line here would mean that log or console
  // text went to standard output.
  EXPECT_FALSE(program->read_line(1s)) << "standard output holds only the ready line";
  const std::string err = program->error_text();
  // The line break in the searched text pins the name to the end of its line, and the count of one
  // shows that each bot is listed once.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(count_of(err, fmt::format(": Bot {}\n", k)), 1) << err;
  EXPECT_NE(err.find("4 bots (2 driving)"), std::string::npos);
  EXPECT_NE(err.find("unknown command \"Quit\" (players, mods, say <text>, quit)"), std::string::npos);
  EXPECT_EQ(count_of(err, "shutting down"), 1);
}

// Game mods are read through the mods library's bounded reads: a sparse gigabyte named mod.ron
// and a pipe named mod.ron are disabled mods in the start-up log, and the server starts with the
// good mod as if they were any broken manifest.
TEST(Program, HugeAndPipedManifestsAreDisabledModsAndTheServerStarts) {
  ProgramEnv env;
  testkit::ModRon ron;
  ron.id = "good";
  testkit::write_mod_folder(env.root / "game-mods", "good", testkit::mod_ron_text(ron));
  // 1 << 30 is 1,073,741,824 bytes, the figure the expected message below repeats. A sparse file
  // has that length without its blocks being written to disk.
  testkit::write_sparse_file(env.root / "game-mods/huge/mod.ron", std::uint64_t{1} << 30);
  // A plain blocking open of a named pipe for reading waits until someone opens it for writing, so
  // a server that opened this one like a file could hang until start_limit.
  const testkit::NamedPipe pipe(env.root / "game-mods/piped/mod.ron");
  // The good mod is named between the two broken ones, so it loads only if a failure before it and
  // one after it are both passed over.
  auto program = env.start({"--bind", "127.0.0.1:0", "--hosted", "--with", "huge,good,piped"});
  ASSERT_TRUE(is_ready(*program));
  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  const std::string huge = (env.root / "game-mods/huge/mod.ron").string();
  // The path appears twice in the message, once from "reading" and once from the error it wraps,
  // so it is passed to the format twice.
  EXPECT_NE(err.find(fmt::format("mod \"huge\" disabled: mod.ron: reading {}: {}: 1073741824 bytes, more than "
                                 "the 1 MiB that such a file may hold\n", huge, huge)),
            std::string::npos) << err;
  EXPECT_NE(err.find(fmt::format("mod \"piped\" disabled: mod.ron: reading {}: {}: not a file\n",
                                 pipe.path().string(), pipe.path().string())),
            std::string::npos) << err;
  // The line break after the version shows that the list ends with the good mod, with no disabled
  // mod following it.
  EXPECT_NE(err.find("mods: good@1.0.0\n"), std::string::npos) << err;
}

// The port of a "ready {port}" line.
std::uint16_t ready_port(const std::string& line) { return std::uint16_t(std::stoul(line.substr(6))); }

// Updates the client every 10 ms until `done` holds or the limit passes.
bool pump_client(testkit::net::TestClient& client, const std::function<bool()>& done,
                 std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // `done` is asked before the first update, so a condition that already holds returns at once. It
  // then runs between updates, which lets callers send messages from inside it, as the `stand`
  // lambdas do.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The client is told that 10 ms passed and the thread then really sleeps 10 ms, which keeps
    // the client's time close to the server's. Without the sleep its clock would race ahead.
    client.update(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Program, AnOutsidePlayerJoinsSeesTheBotsAndGetsTheServersChat) {
  ProgramEnv env;
  auto program = env.start(hosted_with_bots);
  // Read here rather than through is_ready because the port is needed. ready_port drops the six
  // characters of "ready " and converts the rest, so "ready 40123" gives 40123.
  const auto ready = program->read_line(start_limit);
  ASSERT_TRUE(ready) << program->error_text();
  auto client = testkit::net::TestClient::connect(
      brenvik::core::SocketAddress::v4(127, 0, 0, 1, ready_port(*ready)), 77);
  ASSERT_TRUE(client);
  // The order matters: first the connection, then the hello, then the wait for Welcome, and only
  // after that the player's states.
  ASSERT_TRUE(pump_client(*client, [&] { return client->connected(); })) << program->error_text();
  client->send(testkit::net::test_hello("Remote"));
  ASSERT_TRUE(pump_client(*client, [&] {
    return !client->received<brenvik::net::protocol::server_msg::Welcome>().empty();
  })) << program->error_text();

  // Standing at the bots' place, the player's snapshots show the four bots, bots 1 and 2 in cars.
  std::uint32_t sequence = 0;
  // Sends one player state with the next sequence number, beginning at 1, so that no two states
  // share a number. Fields not set here keep ClientState's defaults.
  const auto stand = [&] {
    brenvik::net::protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = 300;
    client->send_state(state);
  };
  // Collected over all calls of the condition below, so the four bots need not all appear in one
  // snapshot. Being sets, they are not disturbed when the same snapshots are gone through again.
  std::set<std::uint32_t> players, drivers;
  ASSERT_TRUE(pump_client(*client, [&] {
    stand();
    for (const auto& snapshot : client->snapshots) {
      for (const auto& entity : snapshot.entities) {
        // `player` is optional; entities that carry no player number are passed over.
        if (entity.player) players.insert(*entity.player);
        if (entity.player && entity.kind == brenvik::net::protocol::EntityClass::Car) drivers.insert(*entity.player);
      }
    }
    // Waits for all four bots by number. The client's own player is not required, so its presence
    // or absence in the snapshots does not matter.
    for (std::uint32_t bot = 1; bot <= 4; ++bot) {
      if (!players.contains(bot)) return false;
    }
    return drivers.size() == 2;
  })) << players.size() << " players, " << drivers.size() << " driving";
  // Bots 1 and 2 drive.
  EXPECT_EQ(drivers, (std::set<std::uint32_t>{1, 2}));

  ASSERT_TRUE(program->write_input("players\nsay hello\n"));
  using Chat = brenvik::net::protocol::server_msg::Chat;
  ASSERT_TRUE(pump_client(*client, [&] { return !client->received<Chat>().empty(); })) << program->error_text();
  const Chat chat = client->received<Chat>().front();
  // A chat line with no sender is the server's own; a player's line carries who sent it.
  EXPECT_EQ(chat.from, std::nullopt);
  EXPECT_EQ(chat.text, "hello");

  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  EXPECT_NE(err.find(": Remote\n"), std::string::npos) << err;
  // Four bots and Remote make five lines. The count runs over the whole log, and `players` was
  // asked once.
  EXPECT_EQ(count_of(err, "brenvik_server] player "), 5) << err;
}

// A joined player's 64 KiB mod message makes one event line that shows its size, not its bytes.
TEST(Program, TheEventLineOfALargeModMessageIsShort) {
  ProgramEnv env;
  auto program = env.start({"--bind", "127.0.0.1:0", "--hosted"});
  const auto ready = program->read_line(start_limit);
  ASSERT_TRUE(ready) << program->error_text();
  auto client = testkit::net::TestClient::connect(
      brenvik::core::SocketAddress::v4(127, 0, 0, 1, ready_port(*ready)), 78);
  ASSERT_TRUE(client);
  ASSERT_TRUE(pump_client(*client, [&] { return client->connected(); })) << program->error_text();
  client->send(testkit::net::test_hello("Sender"));
  ASSERT_TRUE(pump_client(*client, [&] {
    return !client->received<brenvik::net::protocol::server_msg::Welcome>().empty();
  })) << program->error_text();
  // 65,536 bytes is 64 KiB. Written out as "200, " each byte would take five characters, about
  // 327,000 in all, so the 300-character limit below clearly tells a size from a dump.
  client->send(brenvik::net::protocol::client_msg::ModMessage{"race", std::vector<std::uint8_t>(65'536, 200)});
  // Let it arrive and its tick log it.
  ASSERT_TRUE(pump_client(*client, [] { return false; }, 1s) == false);
  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  const std::size_t at = err.find("Mod { player: PlayerNo(1), channel: \"race\"");
  // Only the first 2,000 characters are shown on failure, since the log may hold the very dump
  // this test guards against.
  ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
  // If no line break comes before the event, rfind returns npos, and npos + 1 wraps to 0, which is
  // the start of the text.
  const std::size_t line_start = err.rfind('\n', at) + 1;
  // With no line break after the event this is npos, and the length check below then fails instead
  // of passing on half a line.
  const std::size_t line_end = err.find('\n', at);
  EXPECT_LT(line_end - line_start, 300u);
  EXPECT_NE(err.find("data: 65536 bytes }"), std::string::npos);
}

// The parameter is the number of the signal to send.
class StopSignals : public testing::TestWithParam<int> {};

TEST_P(StopSignals, ShutDownAsQuitDoes) {
  ProgramEnv env;
  auto program = env.start(hosted_with_bots);
  // The signal waits for the ready line. Sent earlier, it could arrive before the program handles
  // it, and the default action of SIGINT and SIGTERM ends a process without a status of 0.
  ASSERT_TRUE(is_ready(*program));
  program->signal(GetParam());
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  EXPECT_EQ(count_of(program->error_text(), "shutting down"), 1);
}

// Every value other than SIGINT is named "sigterm". A third signal needs a name of its own here,
// as test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Server, StopSignals, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

TEST(Program, ClosedInputEndsAHostedRunOnly) {
  ProgramEnv env;
  auto hosted = env.start({"--bind", "127.0.0.1:0", "--hosted"});
  ASSERT_TRUE(is_ready(*hosted));
  // With --hosted the end of standard input counts as a request to stop, and the run ends with
  // status 0 as it does after quit.
  hosted->close_input();
  EXPECT_EQ(hosted->wait(end_limit), 0) << hosted->error_text();
  EXPECT_NE(hosted->error_text().find("shutting down"), std::string::npos);

  auto plain = env.start({"--bind", "127.0.0.1:0"});
  plain->close_input();
  // `wait` gives no status while the program is still running, so false is the wanted result:
  // without --hosted, closed input does not end the run within 3 s.
  EXPECT_FALSE(plain->wait(3s)) << plain->error_text();
  plain->signal(SIGTERM);
  EXPECT_EQ(plain->wait(end_limit), 0) << plain->error_text();
}

// A UDP socket holding a port of 127.0.0.1.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;
  HeldPort() {
    // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a
    // value-less return, which GoogleTest does not support in constructors.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The address holds the port in network byte order; it is converted so that it can be printed
    // into a --bind argument.
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
};

struct FailureCase {
  const char* name;
  // A function and not a list, because the cases are set up before any ProgramEnv exists and their
  // paths depend on the one each test makes.
  std::function<std::vector<std::string>(const ProgramEnv&)> args;  // the whole command line
  // Left empty, only the "brenvik-server: " prefix is checked.
  std::string error;  // the start of the error after "brenvik-server: "
  bool output_reader = true;
  // GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
  // struct.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndWithOneLineAndStatusOne) {
  const FailureCase& c = GetParam();
  ProgramEnv env;
  // Built directly and not through env.start, which would add the shared options: the help case
  // has to run with --help alone.
  testkit::PipedProgram program(BRENVIK_SERVER_PROGRAM, c.args(env), env.env(), env.root.path(), c.output_reader);
  program.close_input();
  ASSERT_EQ(program.wait(start_limit), 1) << program.error_text();
  std::string last;
  const std::string err = program.error_text();
  // Goes through the complete lines, from `at` up to the line break at `end`. `end` is set by the
  // condition before the body uses it. Text after the last line break is not looked at, so the
  // error has to end its line.
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    if (line.starts_with("brenvik-server: ")) last = line;
  }
  // Counts the prefix anywhere in the text, not just at line starts. Together with `last` this
  // shows that there is one error and that it begins its line.
  EXPECT_EQ(count_of(err, "brenvik-server: "), 1) << err;
  EXPECT_TRUE(last.starts_with("brenvik-server: " + c.error)) << err;
}

// Help goes the same way as the failures: its usage text comes after the prefix and the status is
// 1. Two cases turn the sample disc off, one to have no image at all and one to name an image that
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Server, Failures,
    testing::Values(
        FailureCase{"help", [](const ProgramEnv&) { return std::vector<std::string>{"--help"}; }, "brenvik-server [--iso"},
        FailureCase{"no_disc_anywhere",
                    [](const ProgramEnv& e) { return e.args({"--bind", "127.0.0.1:0"}, false); },
                    "no game disc: pass --iso"},
        FailureCase{"a_missing_image",
                    [](const ProgramEnv& e) { return e.args({"--iso", (e.root / "none.iso").string()}, false); },
                    ""},
        FailureCase{"a_key_path_that_is_a_folder",
                    [](const ProgramEnv& e) { return e.args({"--key", (e.root / "home").string()}); }, ""},
        FailureCase{"a_port_in_use",
                    [](const ProgramEnv& e) {
                      // Static, so the port stays taken after this function returns and while the
                      // program tries to bind it. A plain local would close its socket before the
                      // program started. It is made on the first call, when this case runs.
                      static HeldPort held;
                      return e.args({"--bind", fmt::format("127.0.0.1:{}", held.port)});
                    },
                    "binding 127.0.0.1:"},
        FailureCase{"output_with_no_reader",
                    [](const ProgramEnv& e) { return e.args({"--bind", "127.0.0.1:0", "--hosted"}); },
                    "writing the ready line: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Server mods in --mods: copies of the server mods' scripted test mod, each folder's state.json
// naming what its exports do. "keeper" changes its storage in `start`; "breaker" traps there.
struct ServerModsDir {
  std::filesystem::path root;

  // Makes the keeper through the other constructor first, then adds the breaker beside it.
  explicit ServerModsDir(const ProgramEnv& env) : ServerModsDir(env, keeper_only) {
    add("breaker", R"({"start": "trap"})");
  }
  // An empty tag type whose one use is to choose the constructor that leaves out the breaker.
  struct KeeperOnly {};
  static constexpr KeeperOnly keeper_only{};
  ServerModsDir(const ProgramEnv& env, KeeperOnly) : root(env.root / "server-mods") {
    add("keeper", R"({"start": "set 4 1"})");
  }
  // Makes one mod folder. state.json is both the mod's script and the storage the server writes
  // back, so a test can compare it before and after a run. copy_file throws if the target exists,
  // so a name can be added once per folder.
  void add(const std::string& name, const std::string& state) const {
    std::filesystem::create_directories(root / name);
    std::filesystem::copy_file(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "scripted.wasm", root / name / "mod.wasm");
    std::ofstream(root / name / "state.json") << state;
  }
  // Gives the whole file as text, or an empty string if it cannot be opened.
  std::string state(const std::string& name) const {
    std::ifstream in(root / name / "state.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The keeper's value as its `start` set it: four zero bytes under "v", beside its script.
  testing::AssertionResult keeper_written() const {
    const std::string text = state("keeper");
    if (text.find(R"("v": "\u0000\u0000\u0000\u0000")") == std::string::npos ||
        text.find(R"("start": "set 4 1")") == std::string::npos) {
      return testing::AssertionFailure() << "keeper's state.json: " << text;
    }
    return testing::AssertionSuccess();
  }
};

std::vector<std::string> with_mods(const ServerModsDir& mods) {
  return {"--bind", "127.0.0.1:0", "--hosted", "--mods", mods.root.string()};
}

// How a run with server mods is ended: the console's quit, or a signal.
struct ModsStop {
  const char* name;
  // Zero is free for this use, as no real signal has that number.
  int signal;  // 0: the console's quit
  friend void PrintTo(const ModsStop& stop, std::ostream* os) { *os << stop.name; }
};

class ServerModsStop : public testing::TestWithParam<ModsStop> {};

TEST_P(ServerModsStop, StartsTheModsAndWritesTheirChangedStorage) {
  ProgramEnv env;
  const ServerModsDir mods(env);
  auto program = env.start(with_mods(mods));
  ASSERT_TRUE(is_ready(*program));
  // Ready comes after the mods started, and nothing is written before the shutdown.
  EXPECT_EQ(mods.state("keeper"), R"({"start": "set 4 1"})");
  if (GetParam().signal == 0) {
    ASSERT_TRUE(program->write_input("quit\n"));
  } else {
    program->signal(GetParam().signal);
  }
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  // Both loaded, in folder order; the breaker stops in its `start`.
  EXPECT_NE(err.find(fmt::format("server mods from {}: [\"breaker\", \"keeper\"]\n", mods.root.string())),
            std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "[keeper] start\n"), 1) << err;
  EXPECT_EQ(count_of(err, "[breaker] start\n"), 1) << err;
  // The trap stops just this mod: the server has already reported ready, the run still ends with
  // status 0, and the keeper's storage is written below.
  EXPECT_NE(err.find("server mod breaker stopped: "), std::string::npos) << err;
  EXPECT_LT(err.find("[keeper] start"), err.find("shutting down")) << err;
  EXPECT_TRUE(mods.keeper_written());
}

INSTANTIATE_TEST_SUITE_P(Server, ServerModsStop,
                         testing::Values(ModsStop{"quit", 0}, ModsStop{"sigint", SIGINT}, ModsStop{"sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// The compiled objects in a code cache folder.
std::vector<std::filesystem::path> compiled_objects(const std::filesystem::path& cache) {
  std::vector<std::filesystem::path> objects;
  std::error_code ec;
  // With the error code a folder that does not exist gives an empty list instead of an exception.
  // The caller needs this, as it also looks before the server has run.
  for (const auto& entry : std::filesystem::directory_iterator(cache, ec))
    if (entry.path().extension() == ".so") objects.push_back(entry.path());
  return objects;
}

// Where a C compiler is, the program runs its server mods as compiled code: the objects land in
// the code cache of its user's cache folder, and nothing says the mods run in the interpreter.
TEST(Program, ServerModsRunAsCompiledCodeWhereTheEngineCanBeSetUp) {
  // The trial engine gets a folder of its own, so nothing it compiles can be mistaken for the
  // server's objects.
  const testkit::TempDir probe;
  server_mods::wasm::AotSettings settings;
  settings.cache_dir = probe / "mod-code";
  if (const auto aot = server_mods::wasm::AotEngine::open(settings); !aot)
    GTEST_SKIP() << "the compiled engine cannot run here (no C compiler?): " << aot.error().full();
  ProgramEnv env;
  const ServerModsDir mods(env, ServerModsDir::keeper_only);
  const auto cache = env.root / "cache" / "brenvik-ostrave" / "mod-code";
  // Shows that any object found after the run was made by that run.
  ASSERT_TRUE(compiled_objects(cache).empty());
  auto program = env.start(with_mods(mods));
  ASSERT_TRUE(is_ready(*program));
  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  EXPECT_EQ(count_of(err, "[keeper] start\n"), 1) << err;
  EXPECT_EQ(err.find("server mods run in the interpreter"), std::string::npos) << err;
  EXPECT_FALSE(compiled_objects(cache).empty()) << "no compiled object in " << cache.string() << "; stderr:\n" << err;
  EXPECT_TRUE(mods.keeper_written());
}

TEST(Program, ChangedModStorageIsStillWrittenAfterAFailedReadyLine) {
  ProgramEnv env;
  const ServerModsDir mods(env);
  // The last argument leaves standard output without a reader, so writing the ready line fails. By
  // then the mods have started and the keeper has changed its storage, which must still reach its
  // file although the run ends with status 1.
  testkit::PipedProgram program(BRENVIK_SERVER_PROGRAM, env.args(with_mods(mods)), env.env(), env.root.path(), false);
  program.close_input();
  ASSERT_EQ(program.wait(start_limit), 1) << program.error_text();
  EXPECT_NE(program.error_text().find("brenvik-server: writing the ready line: "), std::string::npos)
      << program.error_text();
  EXPECT_EQ(count_of(program.error_text(), "[keeper] start\n"), 1) << program.error_text();
  EXPECT_TRUE(mods.keeper_written());
}

// The example server mod, built as its author builds it, in the running server with four bots:
// an outside player is greeted and counted after the bots, and "!car" gets him a car.
TEST(Program, TheExampleModGreetsCountsAndSpawnsACarForAnOutsidePlayer) {
  ProgramEnv env;
  const std::filesystem::path examples = BRENVIK_SERVER_MODS_EXAMPLES, mods = env.root / "server-mods";
  std::filesystem::create_directories(mods / "greeter");
  // The build runs with the caller's own tools and home, not with the folders of ProgramEnv.
  // Variables that are not set are left out, since a string cannot be made from the null pointer
  // getenv returns for them.
  std::map<std::string, std::string> build_env;
  for (const char* name : {"PATH", "HOME", "XDG_CACHE_HOME", "BRENVIK_NODE_MODULES"})
    if (const char* value = std::getenv(name)) build_env[name] = value;
  const auto built = testkit::run_program(examples / "build.sh",
                                          {(examples / "greeter/greeter.c").string(), (mods / "greeter/mod.wasm").string()},
                                          build_env, env.root.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  // A copy, because the shared list is const and --mods has to be added to it.
  std::vector<std::string> args = hosted_with_bots;
  args.insert(args.end(), {"--mods", mods.string()});
  auto program = env.start(args);
  const auto ready = program->read_line(start_limit);
  ASSERT_TRUE(ready) << program->error_text();
  auto client = testkit::net::TestClient::connect(
      brenvik::core::SocketAddress::v4(127, 0, 0, 1, ready_port(*ready)), 77);
  ASSERT_TRUE(client);
  ASSERT_TRUE(pump_client(*client, [&] { return client->connected(); })) << program->error_text();
  client->send(testkit::net::test_hello("Remote"));
  using Chat = brenvik::net::protocol::server_msg::Chat;
  std::uint32_t sequence = 0;
  const auto stand = [&] {
    brenvik::net::protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = 300;
    client->send_state(state);
  };
  // States go out on every turn of the wait, so the player keeps reporting while the mod's
  // greeting is on its way.
  ASSERT_TRUE(pump_client(*client, [&] {
    stand();
    return !client->received<Chat>().empty();
  })) << program->error_text();
  // The four bots joined first as players 1 to 4, which makes the outside player number 5.
  EXPECT_EQ(client->received<Chat>()[0].text, "Welcome, Remote! You are player number 5 on this server.");

  client->send(brenvik::net::protocol::client_msg::Chat{"!car"});
  ASSERT_TRUE(pump_client(*client, [&] {
    stand();
    // The three lines are the greeting, the player's own "!car" and the mod's answer.
    return client->received<Chat>().size() >= 3;  // his own line comes back too
  })) << program->error_text();
  // Keeps the lines without a sender, which drops the player's own "!car"; the last one left is
  // the answer, whatever order the echo and the answer came in.
  std::vector<std::string> from_the_server;
  for (const Chat& chat : client->received<Chat>())
    if (!chat.from) from_the_server.push_back(chat.text);
  EXPECT_EQ(from_the_server.back(), "Here is your car.");

  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  // Read after the program has ended, because the mod's storage is written at shutdown. The
  // comparison is with the whole file, so a further key or another layout would fail too.
  std::ifstream in(mods / "greeter/state.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"joined\": \"5\"\n}");
  const std::string err = program->error_text();
  EXPECT_NE(err.find("[greeter] greeter ready"), std::string::npos) << err;
  EXPECT_EQ(err.find("[greeter] spawn-vehicle"), std::string::npos) << err;  // the car came
}

TEST(Program, ModsListsTheRunningAndTheStoppedServerMods) {
  ProgramEnv env;
  const ServerModsDir mods(env);
  auto program = env.start(with_mods(mods));
  ASSERT_TRUE(is_ready(*program));
  ASSERT_TRUE(program->write_input("mods\n"));
  // Lets the console answer `mods` before quit follows.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(program->write_input("quit\n"));
  ASSERT_EQ(program->wait(end_limit), 0) << program->error_text();
  const std::string err = program->error_text();
  const std::size_t running = err.find("brenvik_server] running: [\"keeper\"]\n");
  const std::size_t stopped = err.find("brenvik_server] stopped: breaker: ");
  ASSERT_NE(running, std::string::npos) << err;
  ASSERT_NE(stopped, std::string::npos) << err;
  EXPECT_LT(running, stopped);
  // The reason is the one the stop was logged with.
  const std::size_t logged = err.find("server mod breaker stopped: ");
  ASSERT_NE(logged, std::string::npos);
  // Gives the rest of the line after `prefix`, looking from `at` on: for "stopped: breaker: X" and
  // a line break it returns "X". Each call passes a position already found at or just before its
  // prefix, so the search cannot miss.
  const auto line_after = [&](std::size_t at, std::string_view prefix) {
    const std::size_t from = err.find(prefix, at) + prefix.size();
    return err.substr(from, err.find('\n', from) - from);
  };
  EXPECT_EQ(line_after(stopped, "stopped: breaker: "), line_after(logged, "server mod breaker stopped: "));
}

TEST(Program, ADamagedKeyFailsAndIsLeftUnchanged) {
  ProgramEnv env;
  const auto key = env.root / "server.key";
  { std::ofstream(key, std::ios::binary) << "not a key"; }
  // The stream above closes at the end of its block, so the damaged key is in the file before the
  // program opens it.
  testkit::PipedProgram program(BRENVIK_SERVER_PROGRAM, env.args({"--key", key.string(), "--bind", "127.0.0.1:0"}),
                                env.env(), env.root.path());
  program.close_input();
  ASSERT_EQ(program.wait(start_limit), 1) << program.error_text();
  EXPECT_EQ(count_of(program.error_text(), "brenvik-server: "), 1) << program.error_text();
  std::ifstream in(key, std::ios::binary);
  // The same nine characters as before: a key that cannot be read is refused, not replaced by a
  // new one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a key");
}

}  // namespace
}  // namespace brenvik::server::test
