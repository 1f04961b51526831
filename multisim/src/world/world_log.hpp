#pragma once
// The log target of the shared world's step.

#include "brenvik/core/log.hpp"

namespace brenvik::multisim {

inline const core::log::Logger& world_log() {
  static const core::log::Logger logger("brenvik_multisim::world");
  return logger;
}

}  // namespace brenvik::multisim
