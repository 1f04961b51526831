/*
 * Carries one road block list from a loading job to a receiver that polls for it. Both ends share
 * a mutex-guarded slot, and each destructor leaves a flag there by which the other end learns that
 * it is alone.
 */
#include <mutex>

#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"

namespace brenvik::multisim {

struct RoadBlockSlot {
  std::mutex lock;
  std::shared_ptr<const RoadBlockList> list;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::pair<RoadBlockSender, RoadBlockReceiver> road_block_channel() {
  auto slot = std::make_shared<RoadBlockSlot>();
  return {RoadBlockSender(slot), RoadBlockReceiver(slot)};
}

RoadBlockSender::~RoadBlockSender() {
  if (!slot_) return;
  const std::lock_guard guard(slot_->lock);
  slot_->sender_gone = true;
}

bool RoadBlockSender::send(std::shared_ptr<const RoadBlockList> list) {
  const std::lock_guard guard(slot_->lock);
  // One list per channel: sent stays true even after the list was collected.
  if (slot_->receiver_gone || slot_->sent) return false;
  slot_->list = std::move(list);
  slot_->sent = true;
  return true;
}

RoadBlockReceiver::~RoadBlockReceiver() {
  if (!slot_) return;
  const std::lock_guard guard(slot_->lock);
  slot_->receiver_gone = true;
  slot_->list.reset();
}

RoadBlockPoll RoadBlockReceiver::poll() {
  const std::lock_guard guard(slot_->lock);
  // The list is checked before sender_gone, so one sent just before the sender died still arrives.
  // Moving it out makes later polls report disconnected.
  if (slot_->list) return {RoadBlockReplyState::arrived, std::move(slot_->list)};
  if (slot_->sender_gone || slot_->sent) return {RoadBlockReplyState::disconnected, nullptr};
  return {};
}

}  // namespace brenvik::multisim
