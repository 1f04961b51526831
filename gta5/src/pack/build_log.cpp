#include "brenvik/gta5/pack/build_log.hpp"

#include "brenvik/core/log.hpp"

namespace brenvik::gta5 {

namespace {
const core::log::Logger kLog("brenvik_gta5::pack");
}

std::vector<std::string> BuildLog::snapshot() {
  std::lock_guard guard(lock);
  return lines;
}

void build_log_push(BuildLog& log, std::string line) {
  // Logged before the lock is taken: the lock is held only for the append.
  if (kLog.enabled(core::log::Level::info)) kLog.write(core::log::Level::info, line);
  std::lock_guard guard(log.lock);
  log.lines.push_back(std::move(line));
}

}  // namespace brenvik::gta5
