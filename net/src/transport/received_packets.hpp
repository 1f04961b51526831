#pragma once
// The packet sequences received lately: a second copy of a packet is dropped, and the window
// gives the runs that an acknowledgement reports. One bit per sequence of the window below the
// newest, so the whole window is 32 bytes.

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
    if (!newest_) {
      newest_ = sequence;
    } else if (sequence > *newest_) {
      // The window slides up: the slots of the sequences it leaves are cleared for the new ones.
      const std::uint64_t step = sequence - *newest_;
      if (step >= kWindow) bits_ = {};
      else
        for (std::uint64_t s = *newest_ + 1; s <= sequence; ++s) clear(s);
      newest_ = sequence;
    } else if (*newest_ - sequence >= kWindow || test(sequence)) {
      return false;
    }
    set(sequence);
    return true;
  }

  // The received runs inside the window, highest first.
  std::vector<SequenceRun> runs() const {
    std::vector<SequenceRun> out;
    if (!newest_) return out;
    const std::uint64_t newest = *newest_;
    const std::uint64_t oldest = newest >= kWindow - 1 ? newest - (kWindow - 1) : 0;
    for (std::uint64_t s = newest + 1; s-- > oldest;) {
      if (!test(s)) continue;
      if (!out.empty() && out.back().low == s + 1) {
        out.back().low = s;
      } else {
        // A new run starts below a gap; runs are never adjacent.
        if (out.size() == kMaxRuns) break;
        out.push_back({s, s});
      }
    }
    return out;
  }

 private:
  bool test(std::uint64_t s) const { return (bits_[(s % kWindow) / 64] >> (s % 64)) & 1; }
  void set(std::uint64_t s) { bits_[(s % kWindow) / 64] |= std::uint64_t{1} << (s % 64); }
  void clear(std::uint64_t s) { bits_[(s % kWindow) / 64] &= ~(std::uint64_t{1} << (s % 64)); }

  std::optional<std::uint64_t> newest_;
  std::array<std::uint64_t, kWindow / 64> bits_{};
};

}  // namespace brenvik::net::transport
