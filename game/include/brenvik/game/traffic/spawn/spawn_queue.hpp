#pragma once
// Cars asked for by name: queued requests become cars once their model is registered, and the
// services that queue a car and spawn at once.

#include <cstddef>
#include <cstdint>

#include "brenvik/game/traffic/brenviks/flee_rules.hpp"  // flee_edge_enabled
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// At most this many requests wait in one state's queue.
inline constexpr std::size_t spawn_queue_limit = 64;
// A request whose model stays unregistered for this many traffic steps is dropped.
inline constexpr std::uint32_t spawn_wait_limit = 30;
// The longest car model name: that of a folder (a mod vehicle's name is its folder's).
inline constexpr std::size_t max_model_name = 255;

// Spawns every queued request whose model is registered, by its id, on the nearest lane within
// 30 m or at its position; the others stay queued. Without any lane in the graph a request that
// would need one waits.
void spawn_car(TrafficState& state);

// Counts a traffic step for every waiting request and drops, with a warning, those that reached
// spawn_wait_limit, with their paint entries.
void age_spawn_queue(TrafficState& state);

// Queue a request under a fresh id (the request's own `car` is ignored) and run spawn_car.
// CarId 0, which matches no car, when the request is refused: a full queue, a model name outside
// [A-Za-z0-9_-] (or empty, longer than max_model_name or starting with '-'), or a non-finite
// position, heading or order value.
CarId spawn_owned_car(TrafficState& state, CarSpawnRequest request, std::uint32_t paint);
CarId queue_and_spawn(TrafficState& state, CarSpawnRequest request);

// False when the order holds a non-finite point, speed or control value.
bool order_is_finite(const DrivingOrder& order);

// Logs a refused outside value, at most once a second of traffic clock per state.
void log_refusal(TrafficState& state, std::string_view what);

}  // namespace brenvik::game::traffic
