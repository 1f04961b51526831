/*
 * Tests a car box against wall triangles in plan: a triangle crossing the box's height range
 * becomes a horizontal segment, and its contact is appended to `out` at the box's level with a
 * flat normal, keeping earlier entries.
 */
#include "brenvik/game/vehicle/sim/wall_contacts.hpp"

#include "brenvik/game/traffic/contacts/cross_section.hpp"

namespace brenvik::game {

void box_wall_contacts(const CarBox& box, std::span<const WallContact> triangles, std::vector<BoxContact>& out) {
  for (const WallContact& triangle : triangles) {
    const auto section = triangle_cross_section(triangle);
    if (!section || section->highest < box.bottom || section->lowest > box.top) continue;
    const auto c = segment_box_contact(box, section->start_x, section->start_z, section->end_x, section->end_z);
    if (!c) continue;
    out.push_back({{c->point_x, box.level, c->point_z}, {c->normal_x, 0, c->normal_z}, c->depth});
  }
}

}  // namespace brenvik::game
