// The server under load from real UDP clients: the program's start-up and main loop on the
// generated city, pinned with taskset to 2 or 4 cores, against a second process of bot sessions
// over UDP on other cores (half of them driving), for players x placing (one place, or 16 places
// 1.5 km apart) x cores. Each run waits until every client joined, warms up, then records every
// tick of the measured seconds: the tick's work (median, p99), the ticks past their period, the
// phases of the updates, the entities, the world phase per AI actor (a replicated entity that
// is no player), the police updates and the pedestrians' brain passes per step (summed over the
// bubbles' jobs, time on several threads), the bubbles and the resident memory per bubble. Prints one table row per players x placing, the
// cores side by side with the ratio of their medians, and met or missed beside each goal,
// judged from the run's own figures:
//   64 in one place on 2 cores: median <= 10 ms and no tick overrun;
//   128 in one place on 4 cores: p99 <= 33 ms;
//   256 over 16 places on 4 cores: the median per player within 1.5x of 64 over 16 places;
//   256 over 16 places and 128 in one place: the median at least 1.7x faster on 4 cores than 2.
//
//   bench-server-scale [--players 64,128,256] [--places 1,16] [--cores 2,4] [--seconds 20]
//                      [--warm-up 5] [--first-cpu 2] [--quick]
//
// --quick is --players 64,128 --places 1 --cores 2,4 --seconds 10 --warm-up 3 (a few minutes).
//
// The server runs on the processors of the program's affinity mask from --first-cpu on, as many
// as the run's cores (a core count they cannot give is refused); the players on up to 4 of the
// mask's other processors, the same for every core count, or on the server's own when none are
// left, which the run's line says and which leaves the goals unjudged.
//
// Each run ends by a deadline: the 120 s the server gives its players to join, the warm-up, the
// measured seconds and 60 s more. A run past it, one that gives no figures, or whose server or
// players' process fails (an exit status other than 0, or a signal), has both its processes
// stopped and reaped and ends the benchmark at once with one error line and exit status 1; the
// generated city and everything the servers write (their keys, caches and mods folders) are in
// one temporary folder, removed on every way out of the driver.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/multisim/bots/bot_roads.hpp"
#include "brenvik/multisim/bots/spawn_points.hpp"
#include "brenvik/net/server/client/bot_client.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/update_phases.hpp"
#include "brenvik/net/transport/socket_address.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/server/run/loop_clock.hpp"
#include "brenvik/server/run/main_loop.hpp"
#include "brenvik/server/run/server_run.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/udp_bot_link.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
using net::server::UpdatePhase;

constexpr double period_ms = 33.333335;
constexpr float city_middle = 3000;
// The server waits this long for its players to join before it measures whoever came.
constexpr double join_allowance_seconds = 120;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench-server-scale: %s\n", message.c_str());
  std::exit(1);
}

std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 1 || value > 1024) fail("bad number " + item);
    out.push_back(int(value));
  }
  return out;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5))];
}

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return 0;
}

// The points the players start around: the city's middle, or a 4 x 4 grid 1.5 km apart.
std::vector<multisim::BotsAt> places_of(int count) {
  if (count == 1) return {{city_middle, city_middle}};
  std::vector<multisim::BotsAt> places;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) places.push_back({750.0f + 1500.0f * float(i), 750.0f + 1500.0f * float(j)});
  }
  places.resize(std::size_t(count));
  return places;
}

// ---- The server: the program's start-up and loop, every tick recorded ----

struct ServeOptions {
  std::string iso;
  std::string folder;  // where the server writes its key, cache and mods
  int players = 64;
  double warm_up = 5, seconds = 20;
};

// The steady clock. The loop reads it once before the first tick and then five times a tick
// (the start, after the update, after the bots, after the mods, before the sleep): the fourth
// reading ends the tick's work. Waits for every player, warms up, then records the measured
// ticks and stops the loop.
class ScaleClock final : public server::LoopClock {
 public:
  ScaleClock(server::ServerRun& run, const ServeOptions& o) : run_(run), o_(o), since_(Clock::now()) {}

  server::LoopInstant now() override {
    const server::LoopInstant t = Clock::now();
    ++reads_;
    if (reads_ >= 2) {
      const int reading = (reads_ - 2) % 5;
      if (reading == 0) tick_start_ = t;
      if (reading == 3) tick_done(t);
    }
    return t;
  }
  void sleep_until(server::LoopInstant deadline) override { std::this_thread::sleep_until(deadline); }

  std::vector<double> work_ms;
  net::server::UpdatePhases phases;
  std::vector<double> entities, ai_actors, bubbles, driving;
  double brain_seconds = 0;  // the measured steps' pedestrian brain passes, over the bubbles
  std::size_t joined = 0;
  bool timed_out = false;
  std::size_t rss = 0;

 private:
  enum class Stage { joining, warming, measuring, done };

  void tick_done(server::LoopInstant t) {
    const net::server::Server& server = *run_.server;
    // The statistics line zeroes the sums every 10 s: a fall starts them again.
    const net::server::UpdatePhases now = server.phases;
    if (now.updates < last_.updates) last_ = {};
    const net::server::UpdatePhases tick = net::server::phases_since(last_, now);
    last_ = now;
    const double elapsed = std::chrono::duration<double>(t - since_).count();
    if (stage_ == Stage::joining) {
      joined = joined_players(server);
      if (joined >= std::size_t(o_.players) || elapsed > join_allowance_seconds) {
        timed_out = joined < std::size_t(o_.players);
        stage_ = Stage::warming;
        since_ = t;
      }
    } else if (stage_ == Stage::warming) {
      track_brain(server);
      if (elapsed >= o_.warm_up) stage_ = Stage::measuring, since_ = t;
    } else if (stage_ == Stage::measuring) {
      work_ms.push_back(std::chrono::duration<double, std::milli>(t - tick_start_).count());
      for (std::size_t i = 0; i < net::server::update_phase_count; ++i) phases.seconds[i] += tick.seconds[i];
      phases.updates += tick.updates;
      phases.steps += tick.steps;
      phases.police_job_seconds += tick.police_job_seconds;
      brain_seconds += track_brain(server);
      sample(server);
      if (elapsed >= o_.seconds) {
        joined = joined_players(server);
        rss = resident_bytes();
        stage_ = Stage::done;
        server::request_loop_stop();
      }
    }
  }

  static std::size_t joined_players(const net::server::Server& server) {
    std::size_t count = 0;
    for (const auto& [id, client] : server.clients) count += client.name.has_value();
    return count;
  }

  void sample(const net::server::Server& server) {
    std::size_t all = 0, actors = 0;
    if (server.table) {
      all = server.table->entities.size();
      for (const auto& entity : server.table->entities) actors += !entity.player.has_value();
    }
    std::size_t drivers = 0;
    for (const auto& [id, player] : server.world.player_table) drivers += player.world_state.driving;
    entities.push_back(double(all));
    ai_actors.push_back(double(actors));
    bubbles.push_back(double(server.world.grouping.groups.size()));
    driving.push_back(double(drivers));
  }

  // The pedestrians' brain passes since the last tick: each bubble's own running total against
  // its last reading, so that a bubble made, merged or removed between two ticks adds nothing
  // it did not spend in them.
  double track_brain(const net::server::Server& server) {
    double added = 0;
    std::map<std::uint32_t, double> now;
    for (const auto& [id, bubble] : server.world.bubble_map) {
      if (!bubble.peds) continue;
      const double total = bubble.peds->peds.stats.brain_seconds;
      now[std::uint32_t(id)] = total;
      if (const auto last = brain_totals_.find(std::uint32_t(id)); last != brain_totals_.end() && total > last->second)
        added += total - last->second;
    }
    brain_totals_ = std::move(now);
    return added;
  }

  server::ServerRun& run_;
  ServeOptions o_;
  Clock::time_point since_;
  server::LoopInstant tick_start_;
  int reads_ = 0;
  Stage stage_ = Stage::joining;
  net::server::UpdatePhases last_;
  std::map<std::uint32_t, double> brain_totals_;  // by bubble, at the last tick
};

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return values.empty() ? 0 : sum / double(values.size());
}

int serve(const ServeOptions& o) {
  core::log::init(core::log::Level::error);  // the figures, not the world's lines
  // In the driver's temporary folder, so that a server stopped at any point leaves nothing behind.
  const std::filesystem::path dir = o.folder;
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) fail(fmt::format("cannot make {}: {}", dir.string(), made.message()));
  const std::vector<std::string> args{"--iso", o.iso, "--bind", "127.0.0.1:0", "--max-players",
                                      std::to_string(o.players + 8), "--key", (dir / "server.key").string(),
                                      "--cache", (dir / "cache").string(), "--game-mods",
                                      (dir / "game-mods").string(), "--vanilla"};
  std::ostringstream ready;
  auto run = server::start_server(args, ready, server::StartOptions{.console = false});
  if (!run) fail(run.error().full());
  const net::server::Server& server = *(*run)->server;
  std::string mods;
  for (const std::string& mod : server.config.world_mods) mods += (mods.empty() ? "" : ",") + mod;
  const auto address = net::server::udp_link(server.transports.front())->public_addresses().front();
  std::printf("address %s mods %s\n", address.to_string().c_str(), mods.empty() ? "-" : mods.c_str());
  std::fflush(stdout);

  ScaleClock clock(**run, o);
  server::run_main_loop(**run, clock);
  const std::size_t bubbles = std::size_t(std::max(1.0, clock.bubbles.empty() ? 1.0 : clock.bubbles.back()));
  const double steps = std::max(1u, clock.phases.steps);
  std::string phase_text;
  for (std::size_t i = 0; i < net::server::update_phase_count; ++i) {
    phase_text += fmt::format(" {}={:.3f}", net::server::update_phase_name(UpdatePhase(i)),
                              clock.phases.seconds[i] * 1000.0 / double(std::max<std::size_t>(1, clock.work_ms.size())));
  }
  std::printf(
      "result joined=%zu timed_out=%d ticks=%zu median=%.3f p99=%.3f overrun=%zu steps=%u entities=%.0f "
      "actors=%.0f bubbles=%.1f driving=%.1f world_step=%.3f police_step=%.3f brain_step=%.3f rss=%zu "
      "last_bubbles=%zu%s\n",
      clock.joined, int(clock.timed_out), clock.work_ms.size(), quantile(clock.work_ms, 0.5),
      quantile(clock.work_ms, 0.99),
      std::size_t(std::count_if(clock.work_ms.begin(), clock.work_ms.end(), [](double ms) { return ms > period_ms; })),
      clock.phases.steps, mean(clock.entities), mean(clock.ai_actors), mean(clock.bubbles), mean(clock.driving),
      clock.phases[UpdatePhase::world] * 1000.0 / steps, clock.phases.police_job_seconds * 1000.0 / steps,
      clock.brain_seconds * 1000.0 / steps, clock.rss, bubbles,
      phase_text.c_str());
  std::fflush(stdout);
  (*run)->release();
  return 0;
}

// ---- The players: bot sessions over UDP, half of them driving ----

struct LoadOptions {
  std::string iso, address, mods;
  int players = 64, places = 1;
  double seconds = 300;  // at most; the load ends sooner when the server is gone
};

assets::AssetFs open_disc(const std::string& iso) {
  auto disc = assets::open_disc(iso);
  if (!disc) fail(disc.error().full());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) fail(fs.error().full());
  return std::move(*fs);
}

int load(const LoadOptions& o) {
  core::log::init(core::log::Level::error);
  const assets::AssetFs fs = open_disc(o.iso);
  auto address = net::transport::parse_socket_address(o.address);
  if (!address) fail("bad server address " + o.address);
  std::vector<std::string> mods;
  if (o.mods != "-") {
    std::stringstream in(o.mods);
    for (std::string mod; std::getline(in, mod, ',');) mods.push_back(mod);
  }
  const std::vector<multisim::BotsAt> places = places_of(o.places);
  std::vector<net::server::Bot> bots;
  std::uint32_t number = 0;
  for (std::size_t p = 0; p < places.size(); ++p) {
    const int here = o.players / o.places + (int(p) < o.players % o.places ? 1 : 0);
    if (here == 0) continue;  // fewer players than places
    auto roads = multisim::build_bot_roads(fs, places[p]);
    if (!roads) fail(roads.error().full());
    const multisim::BotsAt centre = multisim::bot_spawn_centre(*roads, places[p]);
    const auto spawns = multisim::pick_bot_spawn_points(*roads->graph, std::uint64_t(here), centre.x, centre.z, 300.0f, 5.0f);
    if (spawns.empty()) fail("no lane to start a player on");
    for (int k = 0; k < here; ++k) {
      ++number;
      const multisim::BotSpawn& spawn = spawns[std::size_t(k) % spawns.size()];
      auto client = net::server::new_bot_client(testkit::net::udp_bot_link(*address, 10'000 + number),
                                                "Player " + std::to_string(number));
      net::server::set_bot_client_mods(*client, mods);
      // Every other player drives: the driving count is the bot's number within its place.
      bots.push_back(net::server::make_bot(std::move(client), *roads, spawn.segment, spawn.distance,
                                           std::uint32_t(k + 1), std::uint64_t((here + 1) / 2)));
    }
  }
  const auto start = Clock::now();
  auto deadline = start;
  bool seen_joined = false;
  for (;;) {
    deadline += std::chrono::nanoseconds(33'333'335);
    std::size_t joined = 0, ended = 0;
    for (net::server::Bot& bot : bots) {
      net::server::bot_update(bot, 1.0f / 30.0f);
      joined += net::server::bot_joined(*bot.client);
      ended += std::holds_alternative<net::server::join::Ended>(bot.client->join_state);
    }
    seen_joined = seen_joined || joined > 0;
    if (ended == bots.size() || (seen_joined && joined == 0)) break;
    if (Clock::now() - start > std::chrono::duration<double>(o.seconds)) break;
    std::this_thread::sleep_until(std::max(deadline, Clock::now()));
  }
  return 0;
}

// ---- The driver ----

struct RunResult {
  std::map<std::string, double> values;
  bool ok = false;
  bool shared = false;  // the players ran on the server's processors
  std::string failure;  // why the run was stopped without figures, when it was
  double operator[](const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? 0.0 : found->second;
  }
};

std::string self_path() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) fail("cannot find the benchmark's own program");
  return std::string(path.data(), std::size_t(n));
}

// The processors this program may run on (its affinity mask), in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) fail("cannot read the processors this program may run on");
  std::vector<int> ids;
  for (int id = 0; id < CPU_SETSIZE; ++id) {
    if (CPU_ISSET(id, &set)) ids.push_back(id);
  }
  return ids;
}

std::vector<int> cpus_from(const std::vector<int>& mask, int first_cpu) {
  std::vector<int> ids;
  for (const int id : mask) {
    if (id >= first_cpu) ids.push_back(id);
  }
  return ids;
}

std::string cpu_list(const std::vector<int>& ids) {
  std::string text;
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// Where one run's processes go; taskset is given only processors of this program's own mask,
// so each process runs on exactly the processors listed.
struct Placement {
  std::vector<int> server, players;
  bool shared = false;  // no processor was left for the players
};

// The server on `cores` processors of the mask from first_cpu on (the caller checked there are
// `largest` of them). The players on up to 4 processors of the mask the server never gets at the
// largest core count, those after the server's first, then those below first_cpu: the same for
// every core count, so that the runs compared differ in the server's processors alone. With none
// left they share the server's own.
Placement place(const std::vector<int>& mask, int first_cpu, int cores, int largest) {
  const std::vector<int> from = cpus_from(mask, first_cpu);
  Placement placement;
  placement.server.assign(from.begin(), from.begin() + cores);
  placement.players.assign(from.begin() + largest, from.end());
  for (const int id : mask) {
    if (id < first_cpu) placement.players.push_back(id);
  }
  if (placement.players.size() > 4) placement.players.resize(4);
  if (placement.players.empty()) placement.players = placement.server, placement.shared = true;
  return placement;
}

// A process of this program started under taskset, its output piped to the driver or not.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its output, when piped
};

// The child, or nullopt with why it could not be started.
std::optional<Child> start_child(const std::vector<std::string>& argv, bool piped, std::string& why) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_ends[2] = {-1, -1};
  if (piped && ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    why = fmt::format("cannot make a pipe: {}", std::strerror(errno));
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  Child child;
  const int spawned = ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (piped) ::close(pipe_ends[1]);
  if (spawned != 0) {
    if (piped) ::close(pipe_ends[0]);
    why = fmt::format("cannot run {}: {}", argv[0], std::strerror(spawned));
    return std::nullopt;
  }
  child.out = pipe_ends[0];
  return child;
}

enum class Ending { running, succeeded, failed };

// How the child ended by the deadline: running (it is left so), succeeded (exit status 0), or
// failed, with how in `how`: an exit status other than 0, a signal, or a wait that failed.
Ending wait_child(Child& child, Clock::time_point deadline, std::string& how) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      how = fmt::format("could not be waited for ({})", std::strerror(errno));
      child.pid = -1;
      return Ending::failed;
    }
    if (done == child.pid) {
      child.pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ending::succeeded;
      how = WIFSIGNALED(status) ? fmt::format("was killed by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)))
                                : fmt::format("exited with status {}", WEXITSTATUS(status));
      return Ending::failed;
    }
    if (Clock::now() >= deadline) return Ending::running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asked to end (the server then leaves its loop and exits), killed when it has not within 5 s;
// reaped either way.
void stop_child(Child& child) {
  if (child.pid > 0) {
    ::kill(child.pid, SIGTERM);
    std::string how;
    if (wait_child(child, Clock::now() + std::chrono::seconds(5), how) == Ending::running) {
      ::kill(child.pid, SIGKILL);
      while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      child.pid = -1;
    }
  }
  if (child.out >= 0) ::close(child.out);
  child.out = -1;
}

// A run's two processes, stopped and reaped on every way out of the run.
struct RunChildren {
  Child server, players;
  RunChildren() = default;
  RunChildren(const RunChildren&) = delete;
  RunChildren& operator=(const RunChildren&) = delete;
  ~RunChildren() {
    stop_child(players);
    stop_child(server);
  }
};

// The next line of the child's output by the deadline: nullopt past the deadline or when its
// output cannot be read (broken set), or at the end of the output with an empty line and at_end set.
std::optional<std::string> read_line(Child& child, std::string& buffer, Clock::time_point deadline, bool& at_end,
                                     bool& broken) {
  for (;;) {
    if (const auto newline = buffer.find('\n'); newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    if (at_end) {
      std::string line = std::move(buffer);
      buffer.clear();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{child.out, POLLIN, 0};
    const int polled = ::poll(&ready, 1, int(std::min<long long>(left, 1000)));
    if (polled < 0 && errno != EINTR) {
      broken = true;
      return std::nullopt;
    }
    if (polled <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(child.out, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) at_end = true;
    else buffer.append(chunk.data(), std::size_t(n));
  }
}

// One run. Any run that ends without figures, or whose server or players' process fails, comes
// back with its failure set; both processes are stopped and reaped by then.
RunResult run_one(const std::string& self, const std::filesystem::path& folder, const std::string& iso, int players,
                  int places, int cores, const Placement& placement, double warm_up, double seconds) {
  // The whole run, server and players, ends by this deadline: the joining, the warm-up and the
  // measured seconds, and a minute more.
  const double bound = join_allowance_seconds + warm_up + seconds + 60;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bound));
  RunResult result;
  result.shared = placement.shared;
  RunChildren children;
  const auto give_up = [&](const std::string& why) {
    stop_child(children.players);
    stop_child(children.server);
    result.ok = false;
    result.failure = fmt::format("{} players over {} places on {} cores: {}; the server and the players' process "
                                 "were stopped", players, places, cores, why);
    return result;
  };
  // The server's status once its output has ended: how it failed, or "" when it exited with 0.
  const auto server_ending = [&]() -> std::string {
    std::string how;
    const Ending ending = wait_child(children.server, std::min(deadline, Clock::now() + std::chrono::seconds(5)), how);
    if (ending == Ending::running) return "the server did not end after closing its output";
    return ending == Ending::failed ? "the server " + how : "";
  };
  std::string why;
  if (auto started = start_child({"taskset", "-c", cpu_list(placement.server), self, "--serve", "--iso", iso,
                                  "--folder", folder.string(), "--players", std::to_string(players), "--warm-up",
                                  fmt::format("{}", warm_up), "--seconds", fmt::format("{}", seconds)},
                                 true, why)) {
    children.server = *started;
  } else {
    return give_up(why);
  }
  std::string buffer;
  bool at_end = false, broken = false;
  const std::optional<std::string> first_line = read_line(children.server, buffer, deadline, at_end, broken);
  if (broken) return give_up("cannot read the server's output");
  if (!first_line) return give_up(fmt::format("the server gave no address within {:.0f} s", bound));
  std::istringstream first(*first_line);
  std::string word, address, mods_word, mods;
  first >> word >> address >> mods_word >> mods;
  if (word != "address") {
    const std::string ended = at_end ? server_ending() : "";
    return give_up("the server gave no address" + (ended.empty() ? "" : " (" + ended + ")"));
  }
  if (auto started = start_child({"taskset", "-c", cpu_list(placement.players), self, "--load", "--iso", iso,
                                  "--address", address, "--mods", mods, "--players", std::to_string(players),
                                  "--places", std::to_string(places), "--seconds", fmt::format("{}", bound)},
                                 false, why)) {
    children.players = *started;
  } else {
    return give_up(why);
  }
  for (;;) {
    std::string how;
    if (children.players.pid > 0 && wait_child(children.players, Clock::now(), how) == Ending::failed)
      return give_up("the players' process " + how);
    const std::optional<std::string> line =
        read_line(children.server, buffer, std::min(deadline, Clock::now() + std::chrono::seconds(1)), at_end, broken);
    if (broken) return give_up("cannot read the server's output");
    if (!line) {
      if (Clock::now() >= deadline) return give_up(fmt::format("no figures within {:.0f} s", bound));
      continue;
    }
    if (line->empty() && at_end) break;
    if (!line->starts_with("result ")) continue;
    std::istringstream in(line->substr(7));
    for (std::string pair; in >> pair;) {
      const auto eq = pair.find('=');
      if (eq != std::string::npos) result.values[pair.substr(0, eq)] = std::strtod(pair.c_str() + eq + 1, nullptr);
    }
    result.ok = true;
    break;
  }
  if (!result.ok) {
    const std::string ended = server_ending();
    return give_up("the server's output ended without figures" + (ended.empty() ? "" : " (" + ended + ")"));
  }
  // The figures are in: the server ends by itself, and so do players who joined; players who
  // never joined have nothing left to do.
  std::string how;
  const Ending ending = wait_child(children.server, deadline, how);
  if (ending == Ending::running) return give_up(fmt::format("the server did not end within {:.0f} s", bound));
  if (ending == Ending::failed) return give_up("the server " + how + " after its figures");
  if (children.players.pid > 0 &&
      wait_child(children.players, std::min(deadline, Clock::now() + std::chrono::seconds(5)), how) == Ending::failed)
    return give_up("the players' process " + how);
  return result;
}

const char* verdict(bool met) { return met ? "met" : "missed"; }

// A goal's verdict over the runs it is judged from: none when the players shared the server's
// processors in any of them, as the server's figures then carry the load's work too.
const char* verdict(std::initializer_list<const RunResult*> runs, bool met) {
  for (const RunResult* r : runs) {
    if (r->shared) return "not judged (players share the server's processors)";
  }
  return verdict(met);
}

// Every way out after the temporary folder is made returns, so that its destructor removes the
// folder with the city and the servers' files.
int drive(const std::vector<int>& players, const std::vector<int>& places, const std::vector<int>& cores,
          int first_cpu, double warm_up, double seconds) {
  const std::string self = self_path();
  const std::vector<int> mask = allowed_cpus();
  testkit::TempDir dir;
  const std::string iso = (dir / "city.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso, {"--generated-city"}); !written) {
    std::fprintf(stderr, "bench-server-scale: %s\n", written.error().full().c_str());
    return 1;
  }
  const int largest = *std::max_element(cores.begin(), cores.end());
  std::printf("bench-server-scale: generated city, %.0f s measured after %.0f s of warm-up, one run each; "
              "may run on cpus %s\n\n",
              seconds, warm_up, cpu_list(mask).c_str());
  std::map<std::tuple<int, int, int>, RunResult> results;
  for (const int n : players) {
    for (const int p : places) {
      for (const int c : cores) {
        const Placement placement = place(mask, first_cpu, c, largest);
        const std::filesystem::path folder = dir / fmt::format("server-{}-{}-{}", n, p, c);
        RunResult r = run_one(self, folder, iso, n, p, c, placement, warm_up, seconds);
        if (!r.failure.empty()) {
          std::fprintf(stderr, "bench-server-scale: %s\n", r.failure.c_str());
          return 1;
        }
        std::printf(
            "run: %3d players, %2d places, %d cores (server on cpus %s, players on cpus %s%s): joined %.0f%s, %.0f ticks, median %.2f ms, p99 %.2f ms, "
            "overrun %.0f, %.0f steps; per tick ms: reads %.2f clients %.2f players %.2f registry %.2f world %.2f "
            "table %.2f snapshots %.2f blobs %.2f sends %.2f; per step ms: world %.2f; summed over the bubbles' "
            "jobs, per step ms: police %.2f, pedestrians' brain %.2f\n",
            n, p, c, cpu_list(placement.server).c_str(), cpu_list(placement.players).c_str(),
            placement.shared ? "; players share the server's processors" : "", r["joined"], r["timed_out"] != 0 ? " (join timed out)" : "", r["ticks"], r["median"], r["p99"],
            r["overrun"], r["steps"], r["reads"], r["clients"], r["players"], r["registry"], r["world"], r["table"],
            r["snapshots"], r["blobs"], r["sends"], r["world_step"], r["police_step"], r["brain_step"]);
        std::fflush(stdout);
        results[{n, p, c}] = std::move(r);
      }
    }
  }

  std::printf("\n%-22s %5s %9s %9s %8s %8s %8s %9s %8s %10s %12s\n", "players, placing", "cores", "median ms",
              "p99 ms", "overrun", "entities", "bubbles", "driving", "steps/s", "world/actor", "RSS/bubble");
  // Figures per tick are the measured ticks' (a tick past its period makes up to four steps);
  // steps/s is over the measured seconds; world/actor is the world phase of one step per
  // replicated entity that is no player; RSS/bubble is the whole process's over its bubbles.
  for (const auto& [key, r] : results) {
    const auto [n, p, c] = key;
    const double ticks = std::max(1.0, r["ticks"]);
    std::printf("%-22s %5d %9.2f %9.2f %7.1f%% %8.0f %8.1f %9.1f %8.1f %8.2f us %9.1f MB\n",
                fmt::format("{} {}", n, p == 1 ? "in one place" : fmt::format("over {} places", p)).c_str(), c,
                r["median"], r["p99"], r["overrun"] * 100.0 / ticks, r["entities"], r["bubbles"], r["driving"],
                r["steps"] / seconds, r["actors"] > 0 ? r["world_step"] * 1000.0 / r["actors"] : 0.0,
                r["rss"] / 1048576.0 / std::max(1.0, r["last_bubbles"]));
  }
  // The cores side by side.
  if (std::find(cores.begin(), cores.end(), 2) != cores.end() && std::find(cores.begin(), cores.end(), 4) != cores.end()) {
    std::printf("\n%-22s %12s %12s %14s\n", "players, placing", "2 cores ms", "4 cores ms", "2 / 4 cores");
    for (const int n : players) {
      for (const int p : places) {
        const RunResult& two = results[{n, p, 2}];
        const RunResult& four = results[{n, p, 4}];
        std::printf("%-22s %12.2f %12.2f %13.2fx\n",
                    fmt::format("{} {}", n, p == 1 ? "in one place" : fmt::format("over {} places", p)).c_str(),
                    two["median"], four["median"], four["median"] > 0 ? two["median"] / four["median"] : 0.0);
      }
    }
  }

  std::printf("\ngoals, each from one run's own figures:\n");
  if (const auto found = results.find({64, 1, 2}); found != results.end()) {
    const RunResult& r = found->second;
    std::printf("  64 in one place, half driving, 2 cores: median %.2f ms (goal <= 10), %.0f ticks overrun (goal 0): %s\n",
                r["median"], r["overrun"], verdict({&r}, r.ok && r["median"] <= 10.0 && r["overrun"] == 0));
  } else {
    std::printf("  64 in one place on 2 cores: not run\n");
  }
  if (const auto found = results.find({128, 1, 4}); found != results.end()) {
    const RunResult& r = found->second;
    std::printf("  128 in one place, 4 cores: p99 %.2f ms (goal <= 33): %s\n", r["p99"],
                verdict({&r}, r.ok && r["p99"] <= 33.0));
  } else {
    std::printf("  128 in one place on 4 cores: not run\n");
  }
  const auto at64 = results.find({64, 16, 4});
  const auto at256 = results.find({256, 16, 4});
  if (at64 != results.end() && at256 != results.end()) {
    const double per64 = at64->second["median"] / 64.0, per256 = at256->second["median"] / 256.0;
    std::printf("  cost per player over 16 places, 4 cores: %.3f ms at 256, %.3f ms at 64, %.2fx (goal <= 1.5x): %s\n",
                per256, per64, per64 > 0 ? per256 / per64 : 0.0,
                verdict({&at64->second, &at256->second}, at64->second.ok && at256->second.ok && per256 <= 1.5 * per64));
  } else {
    std::printf("  cost per player at 256 against 64 over 16 places on 4 cores: not run\n");
  }
  for (const auto& [n, p] : {std::pair{256, 16}, std::pair{128, 1}}) {
    const std::string label = fmt::format("{} {}", n, p == 1 ? "in one place" : fmt::format("over {} places", p));
    const auto two = results.find({n, p, 2}), four = results.find({n, p, 4});
    if (two == results.end() || four == results.end()) {
      std::printf("  %s, 2 against 4 cores: not run\n", label.c_str());
      continue;
    }
    const double ratio = four->second["median"] > 0 ? two->second["median"] / four->second["median"] : 0.0;
    std::printf("  %s: median %.2f ms on 2 cores, %.2f ms on 4, %.2fx faster on 4 (goal >= 1.7x): %s\n",
                label.c_str(), two->second["median"], four->second["median"], ratio,
                verdict({&two->second, &four->second}, two->second.ok && four->second.ok && ratio >= 1.7));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto value = [&](std::size_t& i) -> std::string {
    if (i + 1 >= args.size()) fail("missing value after " + args[i]);
    return args[++i];
  };
  if (!args.empty() && args[0] == "--serve") {
    ServeOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--iso") o.iso = value(i);
      else if (args[i] == "--folder") o.folder = value(i);
      else if (args[i] == "--players") o.players = std::atoi(value(i).c_str());
      else if (args[i] == "--warm-up") o.warm_up = std::atof(value(i).c_str());
      else if (args[i] == "--seconds") o.seconds = std::atof(value(i).c_str());
    }
    return serve(o);
  }
  if (!args.empty() && args[0] == "--load") {
    LoadOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--iso") o.iso = value(i);
      else if (args[i] == "--address") o.address = value(i);
      else if (args[i] == "--mods") o.mods = value(i);
      else if (args[i] == "--players") o.players = std::atoi(value(i).c_str());
      else if (args[i] == "--places") o.places = std::atoi(value(i).c_str());
      else if (args[i] == "--seconds") o.seconds = std::atof(value(i).c_str());
    }
    return load(o);
  }
  std::vector<int> players{64, 128, 256}, places{1, 16}, cores{2, 4};
  int first_cpu = 2;
  double warm_up = 5, seconds = 20;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--players") players = numbers(value(i));
    else if (args[i] == "--places") places = numbers(value(i));
    else if (args[i] == "--cores") cores = numbers(value(i));
    else if (args[i] == "--seconds") seconds = std::max(1.0, std::atof(value(i).c_str()));
    else if (args[i] == "--warm-up") warm_up = std::max(0.0, std::atof(value(i).c_str()));
    else if (args[i] == "--first-cpu") first_cpu = std::max(0, std::atoi(value(i).c_str()));
    else if (args[i] == "--quick") players = {64, 128}, places = {1}, cores = {2, 4}, seconds = 10, warm_up = 3;
    else {
      std::printf("usage: bench-server-scale [--players 64,128,256] [--places 1,16] [--cores 2,4] [--seconds 20]\n"
                  "                          [--warm-up 5] [--first-cpu 2] [--quick]\n");
      return args[i] == "--help" ? 0 : 1;
    }
  }
  for (const int p : places) {
    if (p != 1 && p != 16) fail("--places takes 1 and 16");
  }
  const std::vector<int> from = cpus_from(allowed_cpus(), first_cpu);
  for (const int c : cores) {
    if (std::size_t(c) > from.size()) {
      fail(fmt::format("cannot run the server on {} cores: this program may run on {} processors from cpu {} on ({})",
                       c, from.size(), first_cpu, from.empty() ? "none" : cpu_list(from)));
    }
  }
  return drive(players, places, cores, first_cpu, warm_up, seconds);
}
