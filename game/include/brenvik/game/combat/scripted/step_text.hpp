#pragma once
// The debug text of a script step: "Wait { seconds: 2.0, attitude: 1 }", "Trigger(5)", "Exit".

#include <string>

#include "brenvik/game/combat/state/records.hpp"

namespace brenvik::game {

std::string debug_text(const ScriptStep& step);

}  // namespace brenvik::game
