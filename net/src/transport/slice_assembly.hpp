#pragma once
// A sliced message being put together again. Its buffer is sized from `num_slices` only after the
// caller has checked that size against the channel's memory.

#include <cstdint>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::transport {

class SliceAssembly {
 public:
  // The bytes an assembly of `num_slices` reserves.
  static std::uint64_t reserve_for(std::uint64_t num_slices) { return num_slices * kSliceSize; }

  SliceAssembly(std::uint64_t num_slices, Duration started);

  // Adds one slice; fails on a slice that does not belong (index, count or size). True when the
  // message is complete.
  core::Result<bool> add(const Slice& slice);
  Bytes take();
  std::uint64_t reserved() const { return data_.size(); }
  Duration started() const { return started_; }

 private:
  std::uint64_t num_slices_;
  Bytes data_;
  std::vector<bool> received_;
  std::uint64_t received_count_ = 0;
  std::size_t last_size_ = 0;
  Duration started_;
};

}  // namespace brenvik::net::transport
