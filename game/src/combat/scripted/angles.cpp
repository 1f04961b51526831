/*
 * Gives the unsigned angle in radians between two flat vectors, using a polynomial arccosine whose
 * input is clamped so that rounding past 1 cannot make the square root negative.
 */
#include "brenvik/game/combat/scripted/angles.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game {

float acos_approx(float c) {
  const float x = core::fclamp(std::abs(c), 0.0f, 1.0f);
  const float a = (((((((-0.0012624911f * x + 0.00667009f) * x - 0.017088126f) * x + 0.03089188f) * x - 0.050174303f) * x +
                      0.08897899f) * x - 0.2145988f) * x + 1.5707963f) * std::sqrt(1.0f - x);
  return c < 0 ? 3.14159265f - a : a;
}

float flat_angle(float ax, float az, float bx, float bz) {
  const float la = std::hypot(ax, az), lb = std::hypot(bx, bz);
  // A vector of zero or NaN length gives 0, the same as aligned vectors.
  if (!(la > 0)) return 0;
  if (!(lb > 0)) return 0;
  return acos_approx((ax * bx + az * bz) / (la * lb));
}

}  // namespace brenvik::game
