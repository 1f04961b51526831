/*
 * Turns a pedestrian clip kind into a block database query, and the block ids it yields into a
 * list of clips ready to play. ped_kind_query fills a common base query and lets QueryOf adjust it
 * for the kind. ped_kind_clips runs that query and passes the ids to build_locomotion_clips, which
 * looks each one up in the mocap groups. Walk and run clips are also measured and rebuilt for
 * walking on the spot; the others are cloned as they are.
 */
#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/block_choice.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& peds_log() {
  static const core::log::Logger logger("brenvik_sim::peds");
  return logger;
}

// The block database's query columns (the query's row byte) of the pedestrian kinds.
constexpr std::uint8_t gesture_column = 32;
constexpr std::uint8_t cower_column = 20;
constexpr std::uint8_t fall_column = 18;
constexpr std::uint8_t down_column = 6;

// Works on its own copy of the base query, which the calls change in place, so one object serves a
// single visit.
struct QueryOf {
  std::uint8_t gait;
  assets::BlockQuery query;

  std::optional<assets::BlockQuery> in_column(std::uint8_t row) {
    query.row = row;
    return query;
  }
  std::optional<assets::BlockQuery> with(std::uint8_t row, std::int32_t c9) {
    query.values[9] = c9;
    return in_column(row);
  }
  std::optional<assets::BlockQuery> gait_query() {
    // Gait 0 asks for 1, gait 1 for 3 and gait 2 for 5.
    query.values[0] = static_cast<std::int32_t>(2u * gait + 1u);
    return query;
  }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Walk&) { return gait_query(); }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Run&) { return gait_query(); }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::StepAside&) { return gait_query(); }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Idle& idle) {
    switch (idle.kind) {
      case game::IdleKind::Stand: return query;
      case game::IdleKind::Look: return with(gesture_column, 7);
      case game::IdleKind::Yawn: return with(gesture_column, 4);
      case game::IdleKind::Fist: return with(gesture_column, 6);
    }
    // Reached only by a value outside the cases above, which then gets the same query as Stand.
    return query;
  }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Cower&) { return in_column(cower_column); }
  // The same query as Cower, so both kinds draw on the same blocks.
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::HandsUp&) { return in_column(cower_column); }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Dive& dive) {
    return with(gesture_column, dive.left ? 41 : 42);
  }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Flatten&) { return query; }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Fall&) { return with(fall_column, 50); }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Down&) {
    // Replaces the base's 1 in criterion 4; criterion 9 keeps its 100.
    query.values[4] = 5;
    return in_column(down_column);
  }
  // These last three kinds have no query; ped_kind_clips then warns and returns an empty list.
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::GetUp&) { return std::nullopt; }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::Dead&) { return std::nullopt; }
  std::optional<assets::BlockQuery> operator()(const game::anim_kind::CarClip&) { return std::nullopt; }
};

// StepAside shares the gait query but is left out here, so its clips are cloned without being
// measured.
bool is_gait(const PedClipKind& kind) {
  return std::holds_alternative<game::anim_kind::Walk>(kind) || std::holds_alternative<game::anim_kind::Run>(kind);
}

}  // namespace

std::optional<assets::BlockQuery> ped_kind_query(const PedClipKind& kind, std::uint8_t gait) {
  // Every kind starts from the same pedestrian query: slot 0, column 0, criterion 5 (the heading)
  // 0.0.
  assets::BlockQuery base;
  base.values[1] = 11;
  base.values[4] = 1;
  base.values[6] = 100;
  base.values[9] = 100;
  return std::visit(QueryOf{gait, base}, kind);
}

LocomotionClips ped_kind_clips(const assets::BlockDb& db, const assets::MocapClips& groups,
                               const anim::Skeleton& skeleton, const PedClipKind& kind, std::uint8_t gait) {
  const auto query = ped_kind_query(kind, gait);
  const std::vector<std::uint32_t> ids = query ? game::ped_clip_blocks(db, *query) : std::vector<std::uint32_t>{};
  if (ids.empty()) peds_log().warn("peds: no clip for {}", game::debug_text(kind));
  return build_locomotion_clips(ids, groups, skeleton, is_gait(kind));
}

LocomotionClips build_locomotion_clips(std::span<const std::uint32_t> ids, const assets::MocapClips& groups,
                                       const anim::Skeleton& skeleton, bool analyse) {
  LocomotionClips out;
  for (const std::uint32_t id : ids) {
    // An id without a slot is skipped, so the result can be shorter than ids and its positions
    // need not match theirs.
    const ClipSlot* slot = find_clip_slot(groups, id);
    if (!slot) continue;
    // The slot must hold a Clip, as std::get throws on any other content.
    const auto& clip = std::get<assets::Clip>(slot->content);
    if (analyse) {
      // Travel is measured on the source clip, because its first step reads the root movement that
      // an in-place copy is meant to lose.
      const ClipTravel travel = measure_clip_travel(clip, skeleton);
      out.push_back({build_walk_clip(clip, skeleton), travel.moves, travel.travel});
    } else {
      out.push_back({clone_clip_slot(*slot), false, 0.0f});
    }
  }
  return out;
}

}  // namespace brenvik::sim
