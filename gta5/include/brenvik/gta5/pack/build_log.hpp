#pragma once
// The car pack build's log: shared by the manager window, the build and every car job. Lines are
// only appended during a build; `done` and `total` count the car jobs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brenvik::gta5 {

struct BuildLog {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by `lock`
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};

  // A copy of the lines, taken under the lock.
  std::vector<std::string> snapshot();
};

using BuildLogHandle = std::shared_ptr<BuildLog>;

// Logs the line at info level (target brenvik_gta5::pack), then appends it.
void build_log_push(BuildLog& log, std::string line);

}  // namespace brenvik::gta5
