/*
 * Runs a job once for each index below a count, in order on the calling thread or through a worker
 * pool, so jobs must not rely on their order.
 */
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"

#include "brenvik/core/pool/worker_pool.hpp"

namespace brenvik::game::traffic {

void SerialExecutor::for_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  for (std::size_t i = 0; i < count; ++i) job(i);
}

void PoolExecutor::for_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  pool_.for_each(count, job);
}

CarExecutor& frame_pool_executor() {
  // Built on the first call and shared by all callers.
  static PoolExecutor executor(core::frame_thread_pool());
  return executor;
}

}  // namespace brenvik::game::traffic
