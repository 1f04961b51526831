#pragma once
// The log target of the mod vehicles.

#include "brenvik/core/log.hpp"

namespace brenvik::net::server {

inline const core::log::Logger& vehicles_log() {
  static const core::log::Logger log("brenvik_net::vehicles");
  return log;
}

}  // namespace brenvik::net::server
