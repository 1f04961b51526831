#pragma once
// The scripted characters' share of a combat step: the context built before any NPC moves, the
// relation to the player with the senses and the target choice, the scripted step with its
// barks, noises and commands, the glide of a stuck NPC, and the general bark of the owner's
// countdown.

#include <cstddef>
#include <vector>

#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// Ranks the state's routes from the player and takes the snapshots of the NPCs as they stand;
// the context reads the state's routes and raised flags, which must not change while it is used.
ScriptContext script_context(CombatState& state);

struct ScriptedTarget {
  TargetView view;
  ScriptSense sense;
  bool other_npc = false;  // the view is another NPC's, not the player's
};

// The relation of the scripted NPC to the player (which sets its side), its senses, the target
// choice while it holds the perception turn, and the view of its target.
ScriptedTarget scripted_target(CombatState& state, std::size_t index, const TargetView& player_view, bool has_turn,
                               const FrameCollision& collision);

// What the scripted NPCs of one step leave for the work after the loop.
struct ScriptedLists {
  std::vector<PlacedNpc> noises;
  std::vector<ScriptCommand> commands;
};

// Runs the scripted step of the NPC (its `friend_in_line` set by the caller) and collects its
// noise, its barks as events (sightings of another NPC bark nothing) and its commands.
void scripted_decide(CombatState& state, std::size_t index, const ScriptedTarget& target, const ScriptContext& context,
                     const FrameCollision& collision, float dt, ScriptedLists& lists, NpcControls& out);

// After the move of a scripted NPC from `before`: keeps its stuck clock and, stuck for 0.4 s
// near its route, puts it back and glides it along the route to its cursor. True when it glided.
bool stuck_glide(ArmedNpc& npc, const Vec3& before, const NpcControls& controls, float dt);

// Counts the owner's shout clock down by dt; crossing 8 s, every alive scripted NPC barks 4.
void shout_barks(CombatState& state, float dt);

// The noises of the NPCs that saw their target, then the script commands: an exit removes the
// NPC; every command is listed in `script_commands`.
void finish_scripted(CombatState& state, const ScriptedLists& lists);

}  // namespace brenvik::game
