#include "brenvik/game/traffic/decide/driving_order.hpp"

namespace brenvik::game::traffic {

// Every alternative's equality is field by field with IEEE float equality, so the variant's
// own comparison is exactly the order equality.
bool driving_order_eq(const DrivingOrder& a, const DrivingOrder& b) { return a == b; }

bool order_needs_body(const DrivingOrder& order) {
  return std::holds_alternative<order::Route>(order) || std::holds_alternative<order::Pursue>(order) ||
         std::holds_alternative<order::Controls>(order);
}

}  // namespace brenvik::game::traffic
