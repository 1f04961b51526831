#pragma once
// Where the driving step runs its one parallel stage, the vehicle steps of the physical cars:
// on the process's frame thread pool, or one after another on the calling thread (tests compare
// the two).

#include <cstddef>
#include <functional>

namespace brenvik::core {
class WorkerPool;
}

namespace brenvik::game::traffic {

class CarExecutor {
 public:
  virtual ~CarExecutor() = default;
  // Runs job(0) .. job(count - 1), each once, and returns when all have finished.
  virtual void for_each(std::size_t count, const std::function<void(std::size_t)>& job) = 0;
};

class SerialExecutor final : public CarExecutor {
 public:
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override;
};

class PoolExecutor final : public CarExecutor {
 public:
  explicit PoolExecutor(core::WorkerPool& pool) : pool_(pool) {}
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override;

 private:
  core::WorkerPool& pool_;
};

// The executor on the process's frame thread pool.
CarExecutor& frame_pool_executor();

}  // namespace brenvik::game::traffic
