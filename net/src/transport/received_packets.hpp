#pragma once
// The packet sequences received lately: a second copy of a packet is dropped, and the window
// gives the runs that an acknowledgement reports.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/net/transport/channel_packet.hpp"

namespace brenvik::net::transport {

class ReceivedPackets {
 public:
  static constexpr std::uint64_t kWindow = 256;
  static constexpr std::size_t kMaxRuns = 64;  // keeps an acknowledgement well inside one packet

  // False for a sequence seen before or too old to tell.
  bool insert(std::uint64_t sequence) {
    if (newest_ && *newest_ >= kWindow && sequence <= *newest_ - kWindow) return false;
    std::uint64_t& slot = slots_[sequence % kWindow];
    if (slot == sequence) return false;
    slot = sequence;
    if (!newest_ || sequence > *newest_) newest_ = sequence;
    return true;
  }

  // The received runs inside the window, highest first.
  std::vector<SequenceRun> runs() const {
    std::vector<SequenceRun> out;
    if (!newest_) return out;
    const std::uint64_t newest = *newest_;
    const std::uint64_t oldest = newest >= kWindow - 1 ? newest - (kWindow - 1) : 0;
    for (std::uint64_t s = newest + 1; s-- > oldest;) {
      if (slots_[s % kWindow] != s) continue;
      if (!out.empty() && out.back().low == s + 1) {
        out.back().low = s;
      } else {
        // Runs must be at least one sequence apart: a new run starts below a gap.
        if (out.size() == kMaxRuns) break;
        out.push_back({s, s});
      }
    }
    return out;
  }

 private:
  std::optional<std::uint64_t> newest_;
  std::array<std::uint64_t, kWindow> slots_ = filled();
  static std::array<std::uint64_t, kWindow> filled() {
    std::array<std::uint64_t, kWindow> a;
    a.fill(UINT64_MAX);
    return a;
  }
};

}  // namespace brenvik::net::transport
