#pragma once
// The mirror's log lines carry the target "brenvik_mirror".

#include "brenvik/core/log.hpp"

namespace brenvik::mirror {

inline const core::log::Logger& mirror_log() {
  static const core::log::Logger logger("brenvik_mirror");
  return logger;
}

}  // namespace brenvik::mirror
