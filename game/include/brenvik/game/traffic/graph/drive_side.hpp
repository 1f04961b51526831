#pragma once
// Preparing a loaded car model for the game's drive side. The drive side and the models the mods
// built for left-hand drive are read by the caller (the mods hold them behind their lock) and
// passed in, as the game rules may not read the mods.

#include <span>
#include <string>
#include <string_view>

namespace brenvik::assets {
struct BntModel;
}

namespace brenvik::game::traffic {

// The model counts as left-hand drive as built when its name is one of `left_hand_models`
// (ASCII case ignored); it is then switched to `left_hand_drive`, which changes it only when
// the two differ.
void mark_model_drive_side(assets::BntModel& model, std::string_view name, bool left_hand_drive,
                           std::span<const std::string> left_hand_models);

}  // namespace brenvik::game::traffic
