#pragma once
// The target of every line the server run writes.

#include "brenvik/core/log.hpp"

namespace brenvik::server {

inline const core::log::Logger& run_logger() {
  static const core::log::Logger logger("brenvik_server");
  return logger;
}

}  // namespace brenvik::server
