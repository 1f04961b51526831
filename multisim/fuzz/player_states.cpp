// Players' motions come from clients and their frame origins from the server, and so do the
// reports, hits and resets queued for the police: any floats, any removals, any steps must leave
// the world sound. Input: a first byte of options (bit 0 traffic, bit 1 pedestrians, bit 2 the
// plain form of the sample disc, which runs in one frame, bit 3 the queues' operations), then
// operations until the bytes end (at most 256), op % 3, or op % 7 with the queues' operations:
//   0  a motion: player byte (16 players), origin quotients (two signed bytes, times 2048 m), a
//      flags byte (driving, camera, look, flag_b), then the raw bits of the position and velocity
//      and, when flagged, of the car's facing and size, the camera's position and direction, and
//      the look;
//   1  a removal: player byte;
//   2  steps: a count byte (1 to 8 steps of 1/30 s);
//   3  a report: player byte, a byte choosing a shot or an offence, then the shot's origin and
//      direction, or the offence's kind byte and place (raw bits);
//   4  a hit on a police character: player byte, the character's id byte, shooter byte, then the
//      raw bits of damage, from and direction, and the hit flag byte;
//   5  a pedestrian hit: a byte choosing a bubble (by index among the bubbles, or a raw id), the
//      event's kind byte, four bytes of target id, player byte, the raw bits of amount, from and
//      direction, and the hit flag byte;
//   6  a police reset: player byte.
// After every operation: each stored motion is finite and within 2^25 m, the one last accepted
// (a refused motion keeps the one before it), and its world copy is the motion moved by its
// origin; every queue holds at most 64 entries, each of them finite (and an offence kind at most
// 15), every pedestrian hit a hit on a pedestrian. After every step: every bubble has the id of a
// group, every origin is a multiple of 2048 (both (0, 0) in the plain form), no player stands in
// two groups, every group's players are known or were known before the step, and every player's
// queues are empty; the world's notices are taken as the server takes them.
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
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

bool report_sound(const PlayerReport& report) {
  if (const auto* shot = std::get_if<player_report::Shot>(&report))
    return game::finite(shot->origin) && game::finite(shot->direction);
  const auto& offence = std::get<player_report::Offence>(report);
  return offence.kind <= last_offence_kind && game::finite(offence.place);
}

// Every queue within its limit and holding only what it takes.
void check_queues(const MultisimWorld& world, bool stepped) {
  for (const auto& [id, player] : world.player_table) {
    if (player.reports.size() > queued_reports_limit || player.items.size() > queued_hits_limit) std::abort();
    if (stepped && (!player.reports.empty() || !player.items.empty())) std::abort();
    for (const PlayerReport& report : player.reports)
      if (!report_sound(report)) std::abort();
    for (const NpcHit& hit : player.items)
      if (!std::isfinite(hit.damage) || !game::finite(hit.from) || !game::finite(hit.direction)) std::abort();
  }
  for (const auto& [id, bubble] : world.bubble_map) {
    if (bubble.ped_hits.size() > queued_ped_hits_limit || bubble.hit_owners.size() > queued_ped_hits_limit) std::abort();
    for (const game::CombatEvent& event : bubble.ped_hits) {
      const auto* hit = std::get_if<game::HitEvent>(&event.payload);
      if (event.kind != game::combat_event::hit || !hit || hit->target < hit_owner_base) std::abort();
      if (!std::isfinite(hit->amount) || !game::finite(hit->point) || !game::finite(hit->direction)) std::abort();
    }
  }
}

// A bubble id: one of the world's by index, or (high bit set) a raw id.
std::uint32_t bubble_choice(const MultisimWorld& world, std::uint8_t choice) {
  if (choice & 0x80 || world.bubble_map.empty()) return choice & 0x7F;
  auto it = world.bubble_map.begin();
  std::advance(it, choice % world.bubble_map.size());
  return it->first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::span(data, size)};
  const std::uint8_t settings = in.byte();
  WorldOptions options;
  options.traffic_on = settings & 1;
  options.peds_on = settings & 2;
  options.load_at_once = true;  // regions on this thread: one input, one run
  const bool queues = settings & 8;
  auto built = build_multisim_world(sample_disc(settings & 4), options);
  if (!built) std::abort();
  MultisimWorld world = std::move(*built);
  game::traffic::SerialExecutor serial;
  world.executor = &serial;

  std::map<std::uint32_t, Expected> expected;
  for (int op = 0; op < 256 && !in.done(); ++op) {
    bool stepped = false;
    switch (in.byte() % (queues ? 7 : 3)) {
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
      case 2: {
        std::set<std::uint32_t> known;
        for (const auto& [id, player] : world.player_table) known.insert(id);
        const int steps = 1 + in.byte() % 8;
        for (int s = 0; s < steps; ++s) {
          step_multisim_world(world, 1.0f / 30);
          check_bubbles(world, known);
          world.notices.clear();
        }
        stepped = true;
        break;
      }
      case 3: {
        const std::uint32_t id = 1 + in.byte() % 16;
        if (in.byte() & 1) {
          const Vec3 origin = in.vec();
          player_queue_event(world, id, player_report::Shot{origin, in.vec()});
        } else {
          const std::uint8_t kind = in.byte();
          player_queue_event(world, id, player_report::Offence{kind, in.vec()});
        }
        break;
      }
      case 4: {
        const std::uint32_t id = 1 + in.byte() % 16;
        NpcHit hit;
        hit.npc = in.byte();
        hit.shooter = 1 + in.byte() % 16;
        hit.damage = in.number();
        hit.from = in.vec();
        hit.direction = in.vec();
        hit.part = in.byte();
        player_queue_item(world, id, hit);
        break;
      }
      case 5: {
        const std::uint32_t bubble = bubble_choice(world, in.byte());
        game::CombatEvent event;
        event.kind = in.byte() % 16;
        game::HitEvent hit;
        for (int k = 0; k < 4; ++k) hit.target = hit.target << 8 | in.byte();
        const std::uint32_t player = 1 + in.byte() % 16;
        hit.amount = in.number();
        hit.point = in.vec();
        hit.direction = in.vec();
        hit.part = in.byte();
        event.payload = hit;
        bubble_push_input(world, bubble, event, player);
        break;
      }
      default:
        reset_player_police(world, 1 + in.byte() % 16);
        break;
    }
    check_players(world, expected);
    check_queues(world, stepped);
  }
  return 0;
}
