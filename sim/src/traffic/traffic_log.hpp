/*
 * Declares the logger that the traffic sources here share.
 */
#pragma once

#include "brenvik/core/log.hpp"

namespace brenvik::sim {

const core::log::Logger& traffic_log();

}  // namespace brenvik::sim
