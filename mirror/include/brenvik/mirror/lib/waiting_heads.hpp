#pragma once
// The connections that wait for a request head: new ones whose head has not arrived yet and
// kept-alive ones between requests. Such a connection takes a slot only while no one else needs
// it: when a new connection finds every slot taken, the one that has waited longest for its head
// is ended (its socket shut down, which wakes its thread) and the newcomer takes its place. So a
// flood of silent or byte-a-second clients cannot keep normal clients out; only connections that
// are being answered hold their slots for sure.

#include <cstddef>
#include <mutex>

namespace brenvik::mirror {

class WaitingHeads {
 public:
  // One connection's wait, kept on its thread's stack while the head is read.
  class Wait {
   public:
    Wait(WaitingHeads& heads, int fd);
    ~Wait() {
      if (!ended_) (void)end();
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // Ends the wait; false when the connection was taken away meanwhile (it must end now).
    bool end();

   private:
    friend class WaitingHeads;
    WaitingHeads* heads_;
    int fd_;
    Wait* older_ = nullptr;
    Wait* newer_ = nullptr;
    bool listed_ = false;   // guarded by the list's mutex, as is evicted_
    bool evicted_ = false;
    bool ended_ = false;  // the owner's own
  };

  // Shuts down the socket of the connection that has waited longest; false when none waits.
  bool evict_oldest();
  std::size_t count() const;

 private:
  void unlink(Wait& wait);

  mutable std::mutex mutex_;
  Wait* oldest_ = nullptr;
  Wait* newest_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace brenvik::mirror
