#pragma once
// The log target of the players' police.

#include "brenvik/core/log.hpp"

namespace brenvik::multisim {

inline const core::log::Logger& police_log() {
  static const core::log::Logger logger("brenvik_multisim::police");
  return logger;
}

}  // namespace brenvik::multisim
