#include "brenvik/mirror/lib/waiting_heads.hpp"

#include <sys/socket.h>

namespace brenvik::mirror {

WaitingHeads::Wait::Wait(WaitingHeads& heads, int fd) : heads_(&heads), fd_(fd) {
  const std::lock_guard lock(heads.mutex_);
  older_ = heads.newest_;
  (older_ ? older_->newer_ : heads.oldest_) = this;
  heads.newest_ = this;
  listed_ = true;
  ++heads.count_;
}

bool WaitingHeads::Wait::end() {
  ended_ = true;
  const std::lock_guard lock(heads_->mutex_);
  if (listed_) heads_->unlink(*this);
  return !evicted_;
}

void WaitingHeads::unlink(Wait& wait) {
  (wait.older_ ? wait.older_->newer_ : oldest_) = wait.newer_;
  (wait.newer_ ? wait.newer_->older_ : newest_) = wait.older_;
  wait.older_ = wait.newer_ = nullptr;
  wait.listed_ = false;
  --count_;
}

bool WaitingHeads::evict_oldest() {
  const std::lock_guard lock(mutex_);
  Wait* oldest = oldest_;
  if (!oldest) return false;
  unlink(*oldest);
  oldest->evicted_ = true;
  // The owner closes the socket only after its wait has ended under this lock, so the
  // descriptor is still its own here.
  (void)::shutdown(oldest->fd_, SHUT_RDWR);
  return true;
}

std::size_t WaitingHeads::count() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace brenvik::mirror
