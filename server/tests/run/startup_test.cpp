// Start-up on the real sample disc, in-process: the lines in their order, the ready line, the
// bots as made, and the cases that end or bend the start.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/server/client/bot_client.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/server/run/server_run.hpp"
#include "run_fixtures.hpp"

namespace brenvik::server::test {
namespace {

// Shared by the start_server calls in this file. The console is off, so no test depends on a
// terminal.
const StartOptions no_console{.console = false};

// Reads the port back from the first public address of the first transport. The run must have a
// server: a run that only publishes mods leaves it null, so callers check for success first.
std::uint16_t bound_port(const ServerRun& run) {
  return net::server::udp_link(run.server->transports.front())->public_addresses().front().port;
}

TEST(StartUp, LogsItsStepsInOrderAndWritesTheReadyLine) {
  RunEnv env;
  core::log::CaptureSink sink;
  std::ostringstream out;
  auto run = start_server(env.disc_args({"--hosted", "--bots", "3", "--driving-bots", "1", "--bots-at", "0,0"}), out,
                          no_console);
  ASSERT_TRUE(run) << run.error().full();
  ASSERT_TRUE((*run)->server);
  const std::uint16_t port = bound_port(**run);
  EXPECT_NE(port, 0);
  EXPECT_EQ(out.str(), fmt::format("ready {}\n", port));

  // The port, the key and the opening time differ from run to run, so those lines are matched by
  // pattern or against the port read back, and the rest word for word.
  const std::vector<std::string> lines = run_lines(sink.records());
  // ASSERT rather than EXPECT, because the checks below index lines[0] to lines[5] and would read
  // past the end of a shorter list.
  ASSERT_EQ(lines.size(), 6u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("server key [0-9a-f]{64} \\(.*server\\.key\\)"))) << lines[0];
  EXPECT_EQ(lines[1], "world: the disc's London");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("world opened in [0-9]+\\.[0-9] s"))) << lines[2];
  EXPECT_EQ(lines[3], fmt::format("\"The Brenvik\" listening on [127.0.0.1:{}]", port));
  EXPECT_EQ(lines[4], "3 bots (1 driving)");
  // The default server-mods root, absent here: no mod runs.
  EXPECT_EQ(lines[5], fmt::format("server mods from {}: []",
                                  (env.root / "data" / "brenvik-ostrave" / "server-mods").string()));
  // This line is not among the six that run_lines returned, so it is looked for in the whole sink.
  EXPECT_TRUE(sink.contains("mods: none active"));

  // Bot 1 drives; the others walk; each draws from its own number.
  const auto& bots = (*run)->bots;
  ASSERT_EQ(bots.size(), 3u);
  for (std::uint32_t k = 1; k <= 3; ++k) {
    // Bot numbers start at 1 and the vector at 0. With one driving bot asked for, k = 1 drives at
    // 12 and k = 2 and 3 walk at 1.5.
    const net::server::Bot& bot = bots[k - 1];
    EXPECT_EQ(bot.client->name, fmt::format("Bot {}", k));
    EXPECT_EQ(bot.seed, k);
    EXPECT_EQ(bot.driving, k == 1);
    EXPECT_FLOAT_EQ(bot.speed, k == 1 ? 12.0f : 1.5f);
    EXPECT_FALSE(bot.car_requested);
  }
  // The start has to leave the key on disk, not only log it.
  EXPECT_TRUE(std::filesystem::is_regular_file(env.key()));
}

// A case of the start: its arguments, whether it starts, and a line or error it must show.
struct StartCase {
  const char* name;
  std::vector<std::string> args;  // after the key, cache and game-mod arguments
  bool on_disc;                   // the sample disc and a bound port are added
  bool starts;
  std::string shown;  // a captured line, or the start of the error
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class StartCases : public testing::TestWithParam<StartCase> {};

// Runs one row of the table below. A failing row stops after its error is compared, since there is
// no run to look into.
TEST_P(StartCases, StartOrFailAsTheCaseSays) {
  const StartCase& c = GetParam();
  RunEnv env;
  // resolve_iso_path looks for config/settings.ron from the working folder up: start elsewhere.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(env.root.path());
  core::log::CaptureSink sink;
  std::ostringstream out;
  auto run = start_server(c.on_disc ? env.disc_args(c.args) : env.args(c.args), out, no_console);
  // Put back before the first ASSERT: a failed ASSERT returns from the test at once and would
  // leave later tests in this case's folder.
  std::filesystem::current_path(previous);
  if (!c.starts) {
    ASSERT_FALSE(run);
    // Compares only the first shown.size() characters, so "missing.iso: " fixes the path and
    // leaves the reason after it open. An error shorter than that simply compares unequal.
    EXPECT_EQ(run.error().full().substr(0, c.shown.size()), c.shown) << run.error().full();
    return;
  }
  ASSERT_TRUE(run) << run.error().full();
  // The expected text may be a captured log line or the whole of the output stream. "ready 9000\n"
  // is met by the second: it has to equal everything written, newline included.
  EXPECT_TRUE(sink.contains(c.shown) || out.str() == c.shown)
      << fmt::format("{}\nout: {}", fmt::join(run_lines(sink.records()), "\n"), out.str());
}

// The last argument turns each name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores. In the hosted case the ready line shows 9000, the port of
// the --public address, rather than the one bound.
INSTANTIATE_TEST_SUITE_P(
    Server, StartCases,
    testing::Values(
        StartCase{"publishing_without_client_mods", {"--publish-mods", "published"}, false, true,
                  "published 0 new blob(s), 0.0 MiB, into published: upload it to the mirror"},
        StartCase{"no_disc_anywhere", {}, false, false,
                  "no game disc: pass --iso, set BRENVIK_ISO or iso_path in config/settings.ron"},
        StartCase{"a_missing_image", {"--iso", "missing.iso"}, false, false, "missing.iso: "},
        StartCase{"hosted_with_a_public_port_first", {"--hosted", "--public", "127.0.0.1:9000"}, true, true,
                  "ready 9000\n"},
        StartCase{"an_unspecified_bind_without_public", {"--bind", "0.0.0.0:0"}, true, true,
                  "no client can join 0.0.0.0:0: pass --public HOST:PORT"},
        StartCase{"no_mirror_and_no_client_mods", {}, true, true, "world: the disc's London"},
        StartCase{"bots_without_bots_at_on_a_big_world", {"--bots", "2"}, true, false, "in a BIG2 world"},
        StartCase{"an_unknown_option", {"--frobnicate"}, false, false, "unknown argument \"--frobnicate\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, WarnsOnceAboutAnUnspecifiedBindWithoutPublic) {
  RunEnv env;
  core::log::CaptureSink sink;
  std::ostringstream out;
  // The image is passed by hand through args, because disc_args would add a bound port beside the
  // --bind under test.
  auto run = start_server(env.args({"--iso", sample_iso().string(), "--bind", "0.0.0.0:0"}), out, no_console);
  ASSERT_TRUE(run) << run.error().full();
  int warnings = 0;
  for (const auto& record : sink.records()) {
    // The condition adds 1 or 0. Both text and level must match, so the same words logged at
    // another level are not counted.
    warnings += record.text.starts_with("no client can join") && record.level == core::log::Level::warn;
  }
  EXPECT_EQ(warnings, 1);
  // A new sink, since the first already holds the warning. The first server is still alive here,
  // and port 0 lets the second get a different port.
  core::log::CaptureSink quiet;
  auto with_public =
      start_server(env.args({"--iso", sample_iso().string(), "--bind", "0.0.0.0:0", "--public", "127.0.0.1:9000"}), out,
                   no_console);
  ASSERT_TRUE(with_public) << with_public.error().full();
  EXPECT_FALSE(quiet.contains("no client can join 0.0.0.0:0: pass --public HOST:PORT"));
}

TEST(StartUp, FewerSpawnLanesThanBotsMakeFewerBots) {
  RunEnv env;
  core::log::CaptureSink sink;
  std::ostringstream out;
  // Sixty bots stay below the 64 players allowed, so that limit cannot account for the smaller
  // number made.
  auto run = start_server(env.disc_args({"--bots", "60", "--driving-bots", "2", "--bots-at", "0,0", "--max-players", "64"}),
                          out, no_console);
  ASSERT_TRUE(run) << run.error().full();
  const std::size_t made = (*run)->bots.size();
  // Only the bounds are checked, not the exact number, which depends on the lanes around 0,0 in
  // the sample world.
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 60u);
  EXPECT_TRUE(sink.contains(fmt::format("{} bots (2 driving)", made)));
}

// The driving count logged is that of the bots made, not of those asked for.
TEST(StartUp, TheBotsLineCountsTheDrivingBotsMade) {
  RunEnv env;
  core::log::CaptureSink sink;
  std::ostringstream out;
  auto run = start_server(env.disc_args({"--bots", "60", "--driving-bots", "60", "--bots-at", "0,0"}), out, no_console);
  ASSERT_TRUE(run) << run.error().full();
  const std::size_t made = (*run)->bots.size();
  // A precondition of the next check: if all 60 were made, the counts asked for and made would be
  // equal and the test could not tell them apart. With 24 made, for example, the line must read
  // "24 bots (24 driving)", not "(60 driving)".
  ASSERT_LT(made, 60u);
  EXPECT_TRUE(sink.contains(fmt::format("{} bots ({} driving)", made, made)));
}

TEST(StartUp, AReadyLineThatCannotBeWrittenFailsTheStart) {
  RunEnv env;
  std::ostringstream out;
  // With badbit set, insertions into the stream fail from the outset. The start still gets as far
  // as the ready line, which --hosted asks for, and fails there.
  out.setstate(std::ios::badbit);
  auto run = start_server(env.disc_args({"--hosted"}), out, no_console);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().full().starts_with("writing the ready line: ")) << run.error().full();
}

TEST(StartUp, HostedOnPortZeroPrintsThePortTheSystemGave) {
  RunEnv env;
  std::ostringstream out;
  auto run = start_server(env.disc_args({"--hosted"}), out, no_console);
  ASSERT_TRUE(run) << run.error().full();
  const std::uint16_t port = bound_port(**run);
  // Needed beside the next check, which would also pass if both the printed and the read port were
  // 0.
  EXPECT_NE(port, 0);
  EXPECT_EQ(out.str(), fmt::format("ready {}\n", port));
}

}  // namespace
}  // namespace brenvik::server::test

namespace brenvik::server::test {
namespace {

// What the server would send itself of the client-mods folder: files and manifests of its mods.
std::uint64_t served_total(const std::filesystem::path& client_mods, const std::filesystem::path& key) {
  net::modsync::Offering offering;
  offering.key = *net::modsync::load_or_make_server_key(key);
  const auto offered = net::modsync::build_offering(offering, client_mods, std::nullopt);
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(offered) << offered.error().full();
  std::uint64_t total = 0;
  for (const auto& mod : offering.mods) total += mod.offered.size + mod.manifest_bytes->size();
  return total;
}

// Opening in append mode creates a missing file without cutting an existing one, and the braces
// close the stream before the resize. resize_file needs the file to exist; bytes it adds read as
// zero.
void set_file_size(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::app); }
  std::filesystem::resize_file(path, size);
}

TEST(StartUp, TheServerSendsAtMostTwentyMebibytesItself) {
  RunEnv env;
  const auto client_mods = env.root / "client-mods";
  const auto data = client_mods / "big" / "images" / "big.png";
  std::filesystem::create_directories(data.parent_path());
  { std::ofstream(client_mods / "big" / "mod.ron") << "()"; }
  // Grow the data file until the mod with its manifest is exactly 20 MiB.
  constexpr std::uint64_t limit = 20'971'520;
  std::uint64_t size = 0;
  // The manifest's length may change with the data's size, so one correction may not be enough.
  // Say the empty file gives a total of 1,000: size becomes 20,970,520. If the manifest then grows
  // by 40 bytes, limit - total wraps around as unsigned, and adding it still takes 40 off size.
  for (int round = 0; round < 4; ++round) {
    set_file_size(data, size);
    const std::uint64_t total = served_total(client_mods, env.root / "probe.key");
    if (total == limit) break;
    size += limit - total;
  }
  // Catches a search that did not settle within four rounds; the two starts below mean nothing
  // unless the total is exactly the limit.
  ASSERT_EQ(served_total(client_mods, env.root / "probe.key"), limit);

  core::log::CaptureSink sink;
  std::ostringstream out;
  auto at_limit = start_server(env.disc_args({"--client-mods", client_mods.string()}), out, no_console);
  ASSERT_TRUE(at_limit) << at_limit.error().full();
  EXPECT_TRUE(sink.contains("1 client mod(s) from " + client_mods.string() + " offered to players"));
  EXPECT_TRUE(sink.contains("1 mod(s) offered: 0 from the mirrors [], 1 sent by the server"));
  EXPECT_TRUE((*at_limit)->server->offering);
  // Destroys the first server through the pointer inside the result, before its data file changes
  // and a second server starts.
  at_limit->reset();

  // One byte more is enough to be refused. The message still says 20.0 MiB, because the excess
  // vanishes in rounding to one decimal.
  set_file_size(data, size + 1);
  auto over = start_server(env.disc_args({"--client-mods", client_mods.string()}), out, no_console);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full(),
            "the session mods on no mirror come to 20.0 MiB; the server sends at most 20 MiB itself: put them on a "
            "mirror (--mod-mirror, --publish-mods)");
}

TEST(StartUp, PublishingWithClientModsWritesTheBlobsAndStartsNoServer) {
  RunEnv env;
  const auto client_mods = env.root / "client-mods";
  std::filesystem::create_directories(client_mods / "hud");
  { std::ofstream(client_mods / "hud" / "mod.ron") << "()"; }
  { std::ofstream(client_mods / "hud" / "a.txt") << "a"; }
  core::log::CaptureSink sink;
  std::ostringstream out;
  const auto published = env.root / "published";
  // --hosted is given on purpose: a server that started would print a ready line, so the empty
  // output below shows that none did.
  auto run = start_server(env.args({"--client-mods", client_mods.string(), "--publish-mods", published.string(),
                                    "--hosted"}),
                          out, no_console);
  ASSERT_TRUE(run) << run.error().full();
  EXPECT_FALSE((*run)->server);
  EXPECT_TRUE(out.str().empty()) << "no ready line: nothing was bound";
  const auto lines = run_lines(sink.records());
  ASSERT_FALSE(lines.empty());
  // The count must start with a digit from 1 to 9, so "published 0" does not pass. A few bytes of
  // files round to 0.0 MiB.
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("published [1-9][0-9]* new blob\\(s\\), 0\\.0 MiB, into .*published: "
                                                         "upload it to the mirror")))
      << lines.back();
  EXPECT_FALSE(std::filesystem::is_empty(published / "blobs"));
}

}  // namespace
}  // namespace brenvik::server::test
