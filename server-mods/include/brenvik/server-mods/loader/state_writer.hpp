#pragma once
// Writes the mods' state files on a thread of its own, in the order they were asked for, so that
// a write and its sync (up to 4 MiB a mod) never hold up the server's tick. At most one write a
// state file waits: a newer one takes its place, so that a stalled disk holds one copy of each
// mod's values, not one per save.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/server-mods/storage/storage.hpp"

namespace brenvik::server_mods {

class StateWriter {
 public:
  StateWriter() = default;
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;
  ~StateWriter();  // finishes every queued write first

  // Queues the mod's values for its state file, in place of the values still waiting for that
  // file (a write already under way ends first). A failed write is logged as save_mod_state logs
  // it and reported by take_failures.
  void write(std::filesystem::path path, std::string mod, StorageMap values);
  // The writes waiting, not counting one under way.
  std::size_t queued();
  // Returns once every write queued before has ended.
  void wait();
  // The mods whose writes failed since the last call, in the order they failed.
  std::vector<std::string> take_failures();

 private:
  struct Job {
    std::filesystem::path path;
    std::string mod;
    StorageMap values;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<std::string> failures_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first write
};

}  // namespace brenvik::server_mods
