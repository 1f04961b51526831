#include "slice_assembly.hpp"

#include <algorithm>

namespace brenvik::net::transport {

SliceAssembly::SliceAssembly(std::uint64_t num_slices, Duration started)
    : num_slices_(num_slices),
      data_(static_cast<std::size_t>(reserve_for(num_slices))),
      received_(static_cast<std::size_t>(num_slices)),
      started_(started) {}

core::Result<bool> SliceAssembly::add(const Slice& slice) {
  if (slice.num_slices != num_slices_) return core::fail("invalid slice, the number of slices changed");
  if (slice.slice_index >= num_slices_) return core::fail("invalid slice index");
  const bool last = slice.slice_index + 1 == num_slices_;
  if (slice.payload.empty()) return core::fail("invalid slice, slices cannot be empty");
  if (slice.payload.size() > kSliceSize)
    return core::fail("invalid slice size, it's above the limit of {} bytes", kSliceSize);
  if (!last && slice.payload.size() != kSliceSize)
    return core::fail("invalid slice size, only the last slice may be shorter than {} bytes", kSliceSize);
  const auto index = static_cast<std::size_t>(slice.slice_index);
  if (received_[index]) return false;  // a resent copy
  received_[index] = true;
  ++received_count_;
  std::copy(slice.payload.begin(), slice.payload.end(), data_.begin() + index * kSliceSize);
  if (last) last_size_ = slice.payload.size();
  return received_count_ == num_slices_;
}

Bytes SliceAssembly::take() {
  data_.resize((num_slices_ - 1) * kSliceSize + last_size_);
  return std::move(data_);
}

}  // namespace brenvik::net::transport
