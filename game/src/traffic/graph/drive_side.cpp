/*
 * Sets a model's own drive side by looking its name up in a list, ignoring ASCII case, and then
 * applies the side asked for; the mark comes first so that the second step sees it.
 */
#include "brenvik/game/traffic/graph/drive_side.hpp"

#include <algorithm>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::game::traffic {

void mark_model_drive_side(assets::BntModel& model, std::string_view name, bool left_hand_drive,
                           std::span<const std::string> left_hand_models) {
  const std::string lower = core::ascii_lowercase(name);
  model.left_hand_drive = std::ranges::any_of(
      left_hand_models, [&](const std::string& listed) { return core::ascii_lowercase(listed) == lower; });
  assets::set_left_hand_drive(model, left_hand_drive);
}

}  // namespace brenvik::game::traffic
