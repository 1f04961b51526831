/*
 * Hands out the toolkit's one logger, built on first use and kept afterwards.
 */
#pragma once

#include "brenvik/core/log.hpp"

namespace brenvik::modmanager::toolkit::detail {

inline const core::log::Logger& toolkit_log() {
  static const core::log::Logger logger("brenvik_modmanager::toolkit");
  return logger;
}

}  // namespace brenvik::modmanager::toolkit::detail
