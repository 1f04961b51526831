// What the network server asks of the world and queues into it between steps: a player's frame
// origin, positions in a bubble's frame, the pedestrian hits with their owners, the reports and
// hits for the police with the queues' refusals and limits, and the view of a player's officers.
#include "brenvik/multisim/world_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A world of floating frames, or of the single frame when `plain`, without players or bubbles.
MultisimWorld& queries_world(bool plain) {
  // Police off, so the plain disc starts no loader thread.
  static const auto build = [](bool one_frame) {
    WorldOptions options;
    options.police_on = false;
    auto world = build_multisim_world(
        test::open_disc_fs(one_frame ? test::sample_plain_disc_image() : test::sample_disc_image()), options);
    EXPECT_TRUE(world) << world.error().full();
    EXPECT_EQ(floating_frames_on(*world), !one_frame);
    return std::move(*world);
  };
  // Both worlds are built on the first call, whichever is asked for, and live until the process
  // ends.
  static MultisimWorld floating = build(false), single = build(true);
  MultisimWorld& world = plain ? single : floating;
  // Emptied on each call, so calling this twice within a test would wipe what the test had set up.
  // `grouping.previous` goes as well, because it ties player ids to bubbles that are cleared here.
  world.player_table.clear();
  world.bubble_map.clear();
  world.grouping.previous.clear();
  world.queue_drops = {};
  world.clock = 0;
  return world;
}

// The frame is (0, 0), so `at` is in world metres.
void stand(MultisimWorld& world, std::uint32_t player, Vec3 at) {
  PlayerMotion motion;
  motion.position = at;
  set_player_state(world, player, motion, {0, 0});
}

// Creates the bubble if the id is new. It puts no player inside; a test does that by writing
// `grouping.previous`.
Bubble& bubble_with_origin(MultisimWorld& world, std::uint32_t id, FrameOrigin origin) {
  Bubble& bubble = world.bubble_map[id];
  bubble.origin_x = origin.x;
  bubble.origin_z = origin.z;
  return bubble;
}

// The defaults make a hit that is accepted when the target is a pedestrian, so each test spoils
// just the value it is about.
game::CombatEvent queued_ped_hit(std::uint32_t target, float amount = 10, Vec3 from = {1, 2, 3}) {
  return {game::combat_event::hit, game::HitEvent{target, 0, amount, from, {0, 0, 1}, 2}};
}

// The world is handed over already emptied, so the cases do not depend on their order in the
// table.
struct QueryCase {
  const char* name;
  bool plain;
  std::function<void(MultisimWorld&)> check;
};

TEST(WorldQueries, EdgeCases) {
  // Targets from `hit_owner_base` upward count as pedestrians; a later case shows that the number
  // just below it is refused.
  const std::uint32_t ped = hit_owner_base + 3;
  const QueryCase cases[] = {
      {"a player without a bubble: his position snapped, halves away from zero", false,
       [](MultisimWorld& w) {
         // Origins lie on multiples of 2048. 3072 / 2048 = 1.5 goes up to 2, giving 4096, and
         // -1024 / 2048 = -0.5 goes to -1, giving -2048.
         stand(w, 1, {3072, 0, -1024});
         EXPECT_EQ(player_frame_origin(w, 1), (FrameOrigin{4096, -2048}));
       }},
      {"his position in world metres, not in the frame he sent it in", false,
       [](MultisimWorld& w) {
         PlayerMotion motion;
         // In world metres x is 1024 + 2048 = 3072, which snaps to 4096. Snapping the sent 1024
         // instead would give 2048, so the two readings can be told apart.
         motion.position = {1024, 0, -1024};
         set_player_state(w, 1, motion, {2048, 0});
         EXPECT_EQ(player_frame_origin(w, 1), (FrameOrigin{4096, -2048}));
         EXPECT_EQ(player_record(w, 1)->world_state.position, (Vec3{3072, 0, -1024}));
       }},
      {"a player whose bubble is gone: his position snapped", false,
       [](MultisimWorld& w) {
         // -1023 is just short of half a step and snaps to 0; 5000 / 2048 is about 2.44, giving 2
         // and so 4096. The grouping still names bubble 9, but no such bubble exists.
         stand(w, 1, {-1023, 0, 5000});
         w.grouping.previous[1] = 9;
         EXPECT_EQ(player_frame_origin(w, 1), (FrameOrigin{0, 4096}));
       }},
      {"a player in a bubble: its origin", false,
       [](MultisimWorld& w) {
         // The position alone would snap to (4096, -2048), so the expected origin can only come
         // from the bubble.
         stand(w, 1, {3072, 0, -1024});
         bubble_with_origin(w, 9, {-2048, 8192});
         w.grouping.previous[1] = 9;
         EXPECT_EQ(player_frame_origin(w, 1), (FrameOrigin{-2048, 8192}));
         EXPECT_EQ(player_bubble_id(w.grouping, 1), 9u);
         EXPECT_EQ(bubble_by_id(w, 9), &w.bubble_map.at(9));
       }},
      {"an unknown player", false,
       [](MultisimWorld& w) {
         EXPECT_EQ(player_frame_origin(w, 4), (FrameOrigin{0, 0}));
         EXPECT_FALSE(player_bubble_id(w.grouping, 4));
         EXPECT_EQ(player_record(w, 4), nullptr);
         EXPECT_EQ(bubble_by_id(w, 4), nullptr);
       }},
      {"one frame: every origin (0, 0)", true,
       [](MultisimWorld& w) {
         // The position from the first case, which would snap elsewhere if frames were floating.
         stand(w, 1, {3072, 0, -1024});
         EXPECT_EQ(player_frame_origin(w, 1), (FrameOrigin{0, 0}));
         ASSERT_NE(player_record(w, 1), nullptr);
         EXPECT_EQ(player_record(w, 1)->world_state.position, (Vec3{3072, 0, -1024}));
         EXPECT_EQ(player_record(w, 1), &w.player_table.at(1));
       }},
      {"into a bubble's frame", false,
       [](MultisimWorld& w) {
         bubble_with_origin(w, 2, {4096, 6144});
         // 5000.25 - 4096 = 904.25 and 7000.5 - 6144 = 856.5; these values are exact in a float,
         // so plain equality works. Bubble 3 does not exist, and its position comes back
         // unchanged.
         EXPECT_EQ(to_bubble_frame(w, 2, {5000.25f, 3, 7000.5f}), (Vec3{904.25f, 3, 856.5f}));
         EXPECT_EQ(to_bubble_frame(w, 3, {5000.25f, 3, 7000.5f}), (Vec3{5000.25f, 3, 7000.5f}));
       }},
      {"one frame: positions unchanged", true,
       [](MultisimWorld& w) {
         bubble_with_origin(w, 2, {0, 0});
         EXPECT_EQ(to_bubble_frame(w, 2, {5000.25f, 3, 7000.5f}), (Vec3{5000.25f, 3, 7000.5f}));
       }},
      {"a second hit on one pedestrian overwrites its owner", false,
       [ped](MultisimWorld& w) {
         Bubble& b = bubble_with_origin(w, 2, {0, 0});
         bubble_push_input(w, 2, queued_ped_hit(ped), 1);
         bubble_push_input(w, 2, queued_ped_hit(ped), 7);
         // Both hits stay queued, but there is one owner for each target, and the later player, 7,
         // takes the place of 1.
         EXPECT_EQ(b.ped_hits.size(), 2u);
         EXPECT_EQ(b.hit_owners.size(), 1u);
         EXPECT_EQ(b.hit_owners.at(ped), 7u);
       }},
      {"other kinds are ignored", false,
       [](MultisimWorld& w) {
         Bubble& b = bubble_with_origin(w, 2, {0, 0});
         bubble_push_input(w, 2, {game::combat_event::shot, game::ShotEvent{0, {1, 2, 3}, {0, 0, 1}, 0}}, 1);
         // The target is a valid pedestrian id, so it is the kind of event alone that keeps this
         // out. Ignored kinds do not count as drops.
         bubble_push_input(w, 2, {game::combat_event::killed, game::KilledEvent{hit_owner_base + 1, 0, 1}}, 1);
         EXPECT_TRUE(b.ped_hits.empty());
         EXPECT_TRUE(b.hit_owners.empty());
         EXPECT_EQ(w.queue_drops.ped_hits, 0u);
       }},
      {"a hit on no pedestrian, or not finite, is refused", false,
       [](MultisimWorld& w) {
         Bubble& b = bubble_with_origin(w, 2, {0, 0});
         bubble_push_input(w, 2, queued_ped_hit(hit_owner_base - 1), 1);
         // The target is the lowest valid one, so this refusal is due to the amount; the next is
         // due to the place the hit came from.
         bubble_push_input(w, 2, queued_ped_hit(hit_owner_base, nan), 1);
         bubble_push_input(w, 2, queued_ped_hit(hit_owner_base, 1, {inf, 0, 0}), 1);
         EXPECT_TRUE(b.ped_hits.empty());
         EXPECT_TRUE(b.hit_owners.empty());
         EXPECT_EQ(w.queue_drops.ped_hits, 3u);
       }},
      {"a hit for an unknown bubble is dropped without a count", false,
       [ped](MultisimWorld& w) {
         bubble_push_input(w, 2, queued_ped_hit(ped), 1);
         EXPECT_EQ(w.queue_drops.ped_hits, 0u);
       }},
      {"a bubble keeps 64 pedestrian hits between steps", false,
       [](MultisimWorld& w) {
         Bubble& b = bubble_with_origin(w, 2, {0, 0});
         // Targets 0 to 63 fill the queue and the other 6 are dropped. A dropped hit must leave no
         // owner behind either, which target 64 checks.
         for (std::uint32_t k = 0; k < 70; ++k) bubble_push_input(w, 2, queued_ped_hit(hit_owner_base + k), 1);
         EXPECT_EQ(b.ped_hits.size(), 64u);
         EXPECT_EQ(b.hit_owners.size(), 64u);
         EXPECT_FALSE(b.hit_owners.contains(hit_owner_base + 64));
         EXPECT_EQ(w.queue_drops.ped_hits, 6u);
       }},
      {"reports: offence kinds up to 15, finite places and shots, 64 a player", false,
       [](MultisimWorld& w) {
         stand(w, 1, {0, 0, 0});
         // Kind 15 is the highest accepted. Of these six reports four are refused: kinds 16 and
         // 255, the offence at a place that is not finite, and the shot with an infinite
         // direction.
         player_queue_event(w, 1, player_report::Offence{15, {1, 2, 3}});
         player_queue_event(w, 1, player_report::Offence{16, {1, 2, 3}});
         player_queue_event(w, 1, player_report::Offence{255, {1, 2, 3}});
         player_queue_event(w, 1, player_report::Offence{9, {nan, 2, 3}});
         player_queue_event(w, 1, player_report::Shot{{1, 2, 3}, {inf, 0, 0}});
         player_queue_event(w, 1, player_report::Shot{{1, 2, 3}, {0, 0, 1}});
         std::vector<PlayerReport>& queue = w.player_table.at(1).reports;
         ASSERT_EQ(queue.size(), 2u);
         EXPECT_EQ(queue[0], PlayerReport(player_report::Offence{15, {1, 2, 3}}));
         EXPECT_EQ(w.queue_drops.reports, 4u);
         // Two reports are already queued, so 62 of the 70 fit and 8 are dropped, which brings the
         // count from 4 to 12.
         for (int k = 0; k < 70; ++k) player_queue_event(w, 1, player_report::Offence{8, {1, 2, 3}});
         EXPECT_EQ(queue.size(), 64u);
         EXPECT_EQ(w.queue_drops.reports, 4u + 8u);
         player_queue_event(w, 2, player_report::Offence{8, {1, 2, 3}});  // unknown: no count
         EXPECT_EQ(w.queue_drops.reports, 12u);
       }},
      {"hits on police characters: finite, 64 a player", false,
       [](MultisimWorld& w) {
         stand(w, 1, {0, 0, 0});
         // The value that is not finite moves from the amount to the place and then to the
         // direction, so each of the three is checked by itself.
         player_queue_item(w, 1, {4, 2, nan, {1, 2, 3}, {0, 0, 1}, 1});
         player_queue_item(w, 1, {4, 2, 10, {1, 2, inf}, {0, 0, 1}, 1});
         player_queue_item(w, 1, {4, 2, 10, {1, 2, 3}, {nan, 0, 1}, 1});
         EXPECT_TRUE(w.player_table.at(1).items.empty());
         // One more than the queue holds. That drop and the three refusals above make 4.
         for (int k = 0; k < 65; ++k) player_queue_item(w, 1, {4, 2, 10, {1, 2, 3}, {0, 0, 1}, 1});
         EXPECT_EQ(w.player_table.at(1).items.size(), 64u);
         EXPECT_EQ(w.queue_drops.hits, 4u);
       }},
  };
  for (const QueryCase& c : cases) {
    // Names the case in any failure. An ASSERT inside a case leaves only that case's lambda, and
    // the loop goes on with the next.
    SCOPED_TRACE(c.name);
    c.check(queries_world(c.plain));
  }
}

TEST(WorldQueries, RefusalsAndDropsAreWarnedAtMostOnceASecond) {
  core::log::CaptureSink sink;
  MultisimWorld& world = queries_world(false);
  stand(world, 1, {0, 0, 0});
  // Looks for the end of the warning, which is the same whether a report or a hit was refused.
  const auto lines = [&] {
    std::size_t n = 0;
    for (const std::string& text : sink.texts()) n += text.find("pedestrian hits dropped") != std::string::npos;
    return n;
  };
  for (int k = 0; k < 3; ++k) player_queue_event(world, 1, player_report::Offence{20, {}});
  EXPECT_EQ(lines(), 1u);
  world.clock += 0.5;
  // A refused hit half a second after a refused report writes no line: both kinds share one time
  // limit.
  player_queue_item(world, 1, {4, 2, nan, {}, {}, 1});
  EXPECT_EQ(lines(), 1u);
  world.clock += 0.5;
  player_queue_event(world, 1, player_report::Offence{20, {}});
  EXPECT_EQ(lines(), 2u);
  // The line gives running totals and not just what is new: 3 + 1 = 4 reports, and the hit that
  // was refused silently in between.
  EXPECT_TRUE(sink.contains("so far 4 reports, 1 hits and 0 pedestrian hits dropped"));
}

// A record with officers on foot around a player standing at (10, 0, 5).
struct Officers {
  PlayerPolice police = new_player_police(true, true, game::police_seed(1), {}, sim::CarClips{});

  Officers() { police.combat.player.capsules = game::hit_capsules({10, 0, 5}, 0, false, false, 1.0f); }

  // The middle of the torso capsule's axis, which is the point officers are expected to aim at.
  Vec3 aim_point() const {
    const game::Capsule& torso = police.combat.player.capsules.capsules[1];
    return {(torso.a.x + torso.b.x) / 2, (torso.a.y + torso.b.y) / 2, (torso.a.z + torso.b.z) / 2};
  }
  // Its character, found again by id: adding another may move the characters.
  game::ArmedNpc& add(Vec3 at) { return npc(game::spawn_police_officer(police.combat, "cast/cop1.bnt", at, 0.5f)); }
  // Enters the character as an officer only if the id is not there yet, so later calls simply find
  // it again. The id must belong to a character, because the result is dereferenced unchecked.
  game::ArmedNpc& npc(game::ActorId id) {
    if (std::ranges::none_of(police.state.officers, [&](const game::OfficerOnFoot& o) { return o.npc == id; }))
      police.state.officers.emplace_back().npc = id;
    return *game::find_character(police.combat, id);
  }
};

TEST(PoliceUnitsView, AimsHealthTiersAndTheDead) {
  Officers o;
  const Vec3 c = o.aim_point();
  // Keeps the id and not the reference `add` returns, since adding the next officer may move the
  // characters.
  const auto officer_at = [&](Vec3 at) { return game::ActorId{o.add(at).id}; };
  // The third officer is placed an eye height below the aim point, so that his eye falls exactly
  // on it and there is no direction to work out.
  const game::ActorId ids[] = {officer_at({10, 0, 25}), officer_at({0, 0, 5}),
                               officer_at({c.x, c.y - officer_eye_height, c.z}), officer_at({20, 0, 5})};
  game::ArmedNpc& aiming = o.npc(ids[0]);
  aiming.raised = true;
  aiming.crouch = true;
  aiming.body.velocity = {1, 0, 2};
  // 255 is the largest value a byte can hold, and it must reach the view unchanged.
  o.police.shots_fired[aiming.id] = 255;
  o.npc(ids[2]).raised = true;  // at the aim point
  game::ArmedNpc& dead = o.npc(ids[3]);
  // Weapon raised like the first officer's, so a missing aim below can only come from his being
  // dead.
  dead.raised = true;
  dead.vitals.health = 0;
  dead.state = game::npc_state::Dead{};
  o.police.state.officers.emplace_back().npc = game::ActorId{4242};  // no such character: no view

  const std::vector<PoliceOfficerView> views = police_units_view(o.police);
  // Five officer entries but four views: the one without a character is skipped, and the others
  // keep their order.
  ASSERT_EQ(views.size(), 4u);
  const PoliceOfficerView& a = views[0];
  EXPECT_EQ(a.npc, aiming.id);
  EXPECT_EQ(a.model, "cast/cop1.bnt");
  EXPECT_EQ(a.position, aiming.pos);
  EXPECT_EQ(a.heading, aiming.body.yaw);
  EXPECT_EQ(a.velocity, (Vec3{1, 0, 2}));
  EXPECT_EQ(a.crouching, 1);
  EXPECT_EQ(a.alive, 1);
  EXPECT_EQ(a.shots, 255);
  EXPECT_EQ(a.weapon, std::optional<std::uint16_t>(aiming.weapon->weapon));
  ASSERT_TRUE(a.aim);
  // The aim is worked out here a second time: from the eye, 1.4 above the officer's position, to
  // the torso point, divided by its length so that it is a unit vector.
  const Vec3 eye{aiming.pos.x, aiming.pos.y + 1.4f, aiming.pos.z};
  const Vec3 d{c.x - eye.x, c.y - eye.y, c.z - eye.z};
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  EXPECT_NEAR(a.aim->x, d.x / length, 1e-6);
  EXPECT_NEAR(a.aim->y, d.y / length, 1e-6);
  EXPECT_NEAR(a.aim->z, d.z / length, 1e-6);
  EXPECT_EQ(a.health_tier, 0);

  EXPECT_FALSE(views[1].aim);  // weapon down
  EXPECT_EQ(views[1].shots, 0);
  EXPECT_EQ(views[1].crouching, 0);
  // The distance is zero here, and dividing by it would give values that are not numbers, so a
  // fixed direction stands in.
  EXPECT_EQ(views[2].aim, std::optional<Vec3>(Vec3{0, 0, 1}));  // the eye at the aim point
  // The dead stay in the view with their position, so they can still be shown; only the aim is
  // gone, and a health of 0 falls in tier 2.
  const PoliceOfficerView& gone = views[3];
  EXPECT_EQ(gone.alive, 0);
  EXPECT_FALSE(gone.aim);
  EXPECT_EQ(gone.position, dead.pos);
  EXPECT_EQ(gone.health_tier, 2);
}

TEST(PoliceUnitsView, HealthTiers) {
  struct Tier {
    float health, max_health;
    std::uint8_t tier;
  };
  // The limits belong to the worse tier: exactly half is 1 and just above half is 0, while a fifth
  // is 2. Health above the maximum gives 0 and below zero gives 2. A maximum of 0 must still give
  // an answer: 2 when health is 0 as well, and 0 when there is some left.
  const Tier tiers[] = {{20, 100, 2}, {50, 100, 1}, {51, 100, 0},  {100, 100, 0}, {0.2f, 1, 2},
                        {0.5f, 1, 1}, {0.51f, 1, 0}, {250, 100, 0}, {-3, 100, 2},  {1, 0, 0}, {0, 0, 2}};
  for (const Tier& t : tiers) {
    SCOPED_TRACE(testing::Message() << t.health << " of " << t.max_health);
    // A fresh record for each row, so the single view checked below belongs to this row's officer.
    Officers o;
    game::ArmedNpc& npc = o.add({0, 0, 0});
    npc.vitals.health = t.health;
    npc.vitals.max_health = t.max_health;
    const std::vector<PoliceOfficerView> views = police_units_view(o.police);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].health_tier, t.tier);
  }
}

}  // namespace
}  // namespace brenvik::multisim
