// Players' motions come from clients and their frame origins from the server: any floats, any
// removals, any steps must leave the world sound. Input: a first byte of options (bit 0 traffic,
// bit 1 pedestrians, bit 2 the plain form of the sample disc, which runs in one frame), then
// operations until the bytes end (at most 256):
//   op % 3 == 0  a motion: player byte (16 players), origin quotients (two signed bytes, times
//                2048 m), a flags byte (driving, camera, look, flag_b), then the raw bits of the
//                position and velocity and, when flagged, of the car's facing and size, the
//                camera's position and direction, and the look;
//   op % 3 == 1  a removal: player byte;
//   op % 3 == 2  steps: a count byte (1 to 8 steps of 1/30 s).
// After every operation: each stored motion is finite and within 2^25 m, the one last accepted
// (a refused motion keeps the one before it), and its world copy is the motion moved by its
// origin. After every step: every bubble has the id of a group, every origin is a multiple of
// 2048 (both (0, 0) in the plain form), no player stands in two groups and every group's
// players are known or were known before the step.
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::multisim;

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  std::uint8_t byte() { return done() ? 0 : bytes[at++]; }
  float number() {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = bits << 8 | byte();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  Vec3 vec() {
    const float x = number(), y = number();
    return {x, y, number()};
  }
};

// The sample disc in either form, written once per process.
const assets::AssetFs& sample_disc(bool plain) {
  static testkit::TempDir dir;
  static std::map<bool, assets::AssetFs> discs;
  if (auto it = discs.find(plain); it != discs.end()) return it->second;
  const auto iso = dir / (plain ? "plain.iso" : "sample.iso");
  const std::string command =
      std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() + (plain ? " --plain" : "") + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  auto disc = assets::open_disc(iso);
  if (!disc) std::abort();
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) std::abort();
  return discs.emplace(plain, std::move(*fs)).first->second;
}

bool finite_within(const Vec3& v, float limit) {
  for (const float c : {v.x, v.y, v.z})
    if (!std::isfinite(c) || std::abs(c) > limit) return false;
  return true;
}

// A stored motion within 2^25 m of an origin of at most 128 grid steps.
constexpr float world_limit = motion_coordinate_limit + 128.0f * frame_grid * 2;

// What the world should hold of a player: the last accepted motion and its origin.
struct Expected {
  PlayerMotion motion;
  FrameOrigin origin;
};

void check_players(const MultisimWorld& world, const std::map<std::uint32_t, Expected>& expected) {
  if (world.player_table.size() != expected.size()) std::abort();
  for (const auto& [id, player] : world.player_table) {
    const auto it = expected.find(id);
    if (it == expected.end()) std::abort();
    const PlayerMotion& stored = player.client_state;
    const PlayerMotion& sent = it->second.motion;
    if (stored.player_id != id || !(stored.position == sent.position) || !(stored.velocity == sent.velocity)) std::abort();
    if (!(player.state_origin == it->second.origin)) std::abort();
    if (!finite_within(stored.position, motion_coordinate_limit)) std::abort();
    // The world copy: the motion moved by its origin, still finite.
    const Vec3 world_position = player.world_state.position;
    if (!finite_within(world_position, world_limit)) std::abort();
    if (floating_frames_on(world)) {
      const double dx = double(world_position.x) - (double(stored.position.x) + player.state_origin.x);
      const double dz = double(world_position.z) - (double(stored.position.z) + player.state_origin.z);
      const double slack = 1e-6 * (std::abs(double(stored.position.x)) + std::abs(double(stored.position.z)) +
                                   std::abs(double(player.state_origin.x)) + std::abs(double(player.state_origin.z))) + 1e-3;
      if (std::abs(dx) > slack || std::abs(dz) > slack) std::abort();
    } else if (!(world_position == stored.position)) {
      std::abort();
    }
    if (player.world_state.position.y != stored.position.y) std::abort();
  }
}

void check_bubbles(const MultisimWorld& world, const std::set<std::uint32_t>& known_players) {
  std::set<std::uint32_t> group_ids, grouped;
  for (const BubbleGroup& group : world.grouping.groups) {
    group_ids.insert(group.id);
    for (const std::uint32_t member : group.members) {
      if (!grouped.insert(member).second) std::abort();
      if (!known_players.contains(member)) std::abort();
    }
  }
  for (const auto& [id, bubble] : world.bubble_map) {
    if (!group_ids.contains(id)) std::abort();
    if (floating_frames_on(world)) {
      if (bubble.origin_x % frame_grid != 0 || bubble.origin_z % frame_grid != 0) std::abort();
    } else if (bubble.origin_x != 0 || bubble.origin_z != 0) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::span(data, size)};
  const std::uint8_t settings = in.byte();
  WorldOptions options;
  options.traffic_on = settings & 1;
  options.peds_on = settings & 2;
  options.load_at_once = true;  // regions on this thread: one input, one run
  auto built = build_multisim_world(sample_disc(settings & 4), options);
  if (!built) std::abort();
  MultisimWorld world = std::move(*built);
  game::traffic::SerialExecutor serial;
  world.executor = &serial;

  std::map<std::uint32_t, Expected> expected;
  for (int op = 0; op < 256 && !in.done(); ++op) {
    switch (in.byte() % 3) {
      case 0: {
        const std::uint32_t id = 1 + in.byte() % 16;
        const FrameOrigin origin{frame_grid * static_cast<std::int8_t>(in.byte()),
                                 frame_grid * static_cast<std::int8_t>(in.byte())};
        const std::uint8_t flags = in.byte();
        PlayerMotion m;
        m.player_id = in.byte();  // the world overwrites it with the player's id
        m.position = in.vec();
        m.velocity = in.vec();
        m.driving = flags & 1;
        if (m.driving) {
          m.facing = in.vec();
          m.half_length = in.number();
          m.half_width = in.number();
        }
        m.has_camera = flags & 2;
        if (m.has_camera) {
          m.camera_position = in.vec();
          m.camera_direction = in.vec();
        }
        m.has_look = flags & 4;
        if (m.has_look) m.look = in.vec();
        m.flag_b = flags & 8;
        set_player_state(world, id, m, origin);
        if (motion_acceptable(m)) {
          m.player_id = id;
          expected[id] = {m, origin};
        }
        break;
      }
      case 1: {
        const std::uint32_t id = 1 + in.byte() % 16;
        remove_player(world, id);
        expected.erase(id);
        break;
      }
      default: {
        std::set<std::uint32_t> known;
        for (const auto& [id, player] : world.player_table) known.insert(id);
        const int steps = 1 + in.byte() % 8;
        for (int s = 0; s < steps; ++s) {
          step_multisim_world(world, 1.0f / 30);
          check_bubbles(world, known);
        }
        break;
      }
    }
    check_players(world, expected);
  }
  return 0;
}
