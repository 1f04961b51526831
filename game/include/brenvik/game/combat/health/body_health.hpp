#pragma once
// How hurt each part of one simulated body is: a hit marks the part nearest to it, the level
// rises fast, spreads down a short chain of parts and falls back slowly; the levels give one
// adjustment vector per bone of the character's skeleton.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct BodyPart {
  std::size_t bone = 0;   // the skeleton bone the part follows
  std::size_t prev = 0;   // the part before this one in its chain; 0 for the chain's head
  std::size_t next = 0;   // the part after it; 0 for none
  Vec3 adjust;            // in 1/128, added times the level to the bone's vector
};

enum class HurtState : std::uint8_t { unhurt = 0, rising = 1, falling = 2, fading = 3 };

struct HurtLevel {
  float level = 0;
  HurtState state = HurtState::unhurt;
};

struct BodyHealth {
  std::vector<BodyPart> parts;
  std::vector<HurtLevel> levels;  // one per part
  bool hold_levels = false;       // rising three times faster, falling levels held
};

// The 13-part table: part 0 (never hurt) and six chains of two parts, one per bone.
BodyHealth new_body_health();

// Marks the head of the chain of the part whose bone lies nearest to `point` as rising (the
// bones 16 and 18 and bones at or beyond the count are never chosen). A point that is not
// finite marks nothing.
void hurt_body_part(BodyHealth& health, const Vec3& point, std::span<const Vec3> bones, std::size_t bone_count);

// Advances the levels by dt (capped at 0.25 s); a dt that is not finite changes nothing.
void update_body_health(BodyHealth& health, float dt, float recovery, bool fast);

// One vector per bone: (1, 1, 1) plus level times adjust / 128 of every hurt part on it, each
// component in 0..2.
void body_health_scales(const BodyHealth& health, std::size_t bone_count, std::vector<Vec3>& out);

}  // namespace brenvik::game
