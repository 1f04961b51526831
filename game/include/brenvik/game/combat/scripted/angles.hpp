#pragma once
// Angle helpers of the scripted characters.

namespace brenvik::game {

// The eight-term polynomial arc cosine (x clamped into [-1, 1]), mirrored for negative x.
float acos_approx(float x);

// The angle between two horizontal directions (x, z); a zero `b` counts as `a` itself.
float flat_angle(float ax, float az, float bx, float bz);

}  // namespace brenvik::game
