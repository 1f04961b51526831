#pragma once
// The logger of the pedestrian simulation.

#include "brenvik/core/log.hpp"

namespace brenvik::sim {

const core::log::Logger& peds_log();

}  // namespace brenvik::sim
