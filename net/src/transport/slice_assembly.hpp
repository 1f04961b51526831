#pragma once
// A sliced message being put together again. Its slices are kept as they arrive, so that the
// memory it holds grows with the bytes received; the message's full size, as `num_slices`
// claims it, is what the channel counts against its limit before taking the first slice.

#include <cstdint>
#include <map>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::transport {

class SliceAssembly {
 public:
  // The bytes a message of `num_slices` slices may come to.
  static std::uint64_t claim_for(std::uint64_t num_slices) { return num_slices * kSliceSize; }

  SliceAssembly(std::uint64_t num_slices, Duration started) : num_slices_(num_slices), started_(started) {}

  // Adds one slice; fails on a slice that does not belong (index, count or size). True when the
  // message is complete.
  core::Result<bool> add(const Slice& slice);
  // The message, once complete.
  Bytes take();
  std::uint64_t claimed() const { return claim_for(num_slices_); }
  // The bytes of the slices received so far.
  std::uint64_t received() const { return received_bytes_; }
  Duration started() const { return started_; }

 private:
  std::uint64_t num_slices_;
  std::map<std::uint64_t, Bytes> slices_;  // by index
  std::uint64_t received_bytes_ = 0;
  Duration started_;
};

}  // namespace brenvik::net::transport
