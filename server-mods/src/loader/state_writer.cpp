/*
 * Writes state files on one background thread, so that callers need not wait for the disk. Jobs
 * are queued by write, which starts the thread on first use, and run takes them from the front;
 * failed mods are collected by name until take_failures fetches them. One mutex guards the queue,
 * flags and failures, and one condition variable wakes both the worker and those in wait.
 */
#include "brenvik/server-mods/loader/state_writer.hpp"

#include <algorithm>
#include <utility>

#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"

namespace brenvik::server_mods {

// Jobs still queued are written before the join returns, as run leaves only on an empty queue.
StateWriter::~StateWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StateWriter::write(std::filesystem::path path, std::string mod, StorageMap values) {
  {
    std::lock_guard lock(mutex_);
    // A waiting job for the same file is replaced in place, so only its newest values are written.
    // A job already being written has left the queue, so the new one follows it and the newer
    // values end up in the file.
    const auto waiting = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.path == path; });
    if (waiting != jobs_.end())
      *waiting = {std::move(path), std::move(mod), std::move(values)};
    else
      jobs_.push_back({std::move(path), std::move(mod), std::move(values)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

std::size_t StateWriter::queued() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void StateWriter::wait() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, because a job leaves it before its write begins.
  changed_.wait(lock, [&] { return jobs_.empty() && !writing_; });
}

std::vector<std::string> StateWriter::take_failures() {
  std::lock_guard lock(mutex_);
  return std::exchange(failures_, {});
}

void StateWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, with nothing left to write
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    writing_ = true;
    // Released during the write, so that callers can queue more meanwhile.
    lock.unlock();
    auto written = write_state_file(job.path, job.values);
    if (!written)
      server_mods_log().warn("server mod {}: keeping its values failed: {}", log_text(job.mod),
                             log_text(written.error().full()));
    lock.lock();
    // Recorded under the same lock that clears writing_, so whoever returns from wait finds the
    // failure.
    if (!written) failures_.push_back(std::move(job.mod));
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace brenvik::server_mods
