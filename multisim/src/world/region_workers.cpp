/*
 * Builds a region on a detached thread and delivers it through a one-shot channel. Sender and
 * receiver share one locked slot; each end marks its own departure there, so the other can stop
 * waiting or learn that its region is unwanted.
 */
#include <mutex>
#include <system_error>
#include <thread>

#include "brenvik/core/platform.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/sim/region/region.hpp"

namespace brenvik::multisim {

struct RegionSlot {
  std::mutex lock;
  std::shared_ptr<const sim::Region> region;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::pair<RegionSender, RegionReceiver> region_channel() {
  auto slot = std::make_shared<RegionSlot>();
  return {RegionSender(slot), RegionReceiver(slot)};
}

RegionSender::~RegionSender() {
  if (!slot_) return;
  const std::lock_guard guard(slot_->lock);
  slot_->sender_gone = true;
}

bool RegionSender::send(std::shared_ptr<const sim::Region> region) {
  const std::lock_guard guard(slot_->lock);
  // On refusal the region stays in the parameter and is released by the calling side, not by the
  // receiver.
  if (slot_->receiver_gone || slot_->sent) return false;
  slot_->region = std::move(region);
  slot_->sent = true;
  return true;
}

RegionReceiver::~RegionReceiver() {
  if (!slot_) return;
  const std::lock_guard guard(slot_->lock);
  slot_->receiver_gone = true;
  // A region delivered but never polled is let go here, on the thread that drops the receiver.
  slot_->region.reset();
}

RegionPoll RegionReceiver::poll() {
  const std::lock_guard guard(slot_->lock);
  // The region is tested before the flags, so one whose sender has already ended still arrives.
  // Taking it empties the slot, and later polls report disconnected.
  if (slot_->region) return {RegionReplyState::arrived, std::move(slot_->region)};
  if (slot_->sender_gone || slot_->sent) return {RegionReplyState::disconnected, nullptr};
  return {};
}

core::Result<void> start_region_thread(std::function<void()> job) {
  try {
    std::thread thread([job = std::move(job)] {
      core::set_thread_name("region-roads");
      job();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    return core::fail("{}", e.what());
  }
}

bool roads_worker(RegionSender sender, const std::shared_ptr<const assets::TrafficSource>& source,
                  const RegionKey& key) {
  auto region = std::make_shared<const sim::Region>(sim::build_region(*source, key.x, key.z, float(key.radius)));
  return sender.send(std::move(region));
}

}  // namespace brenvik::multisim
