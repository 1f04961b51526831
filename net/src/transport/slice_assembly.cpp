/*
 * Checks each slice against the announced count and size, stores it under its index, and joins the
 * slices in index order once all are there, whatever order they arrived in.
 */
#include "slice_assembly.hpp"

namespace brenvik::net::transport {

core::Result<bool> SliceAssembly::add(const Slice& slice) {
  if (slice.num_slices != num_slices_) return core::fail("invalid slice, the number of slices changed");
  if (slice.slice_index >= num_slices_) return core::fail("invalid slice index");
  const bool last = slice.slice_index + 1 == num_slices_;
  if (slice.payload.empty()) return core::fail("invalid slice, slices cannot be empty");
  if (slice.payload.size() > kSliceSize)
    return core::fail("invalid slice size, it's above the limit of {} bytes", kSliceSize);
  // Full-size slices before the last let `take` join them without offsets.
  if (!last && slice.payload.size() != kSliceSize)
    return core::fail("invalid slice size, only the last slice may be shorter than {} bytes", kSliceSize);
  const auto [it, added] = slices_.try_emplace(slice.slice_index);
  if (!added) return false;  // a resent copy
  it->second.assign(slice.payload.begin(), slice.payload.end());
  received_bytes_ += slice.payload.size();
  // Stored indexes are distinct and below `num_slices_`, so equal counts mean none is missing.
  return slices_.size() == num_slices_;
}

Bytes SliceAssembly::take() {
  Bytes message;
  message.reserve(static_cast<std::size_t>(received_bytes_));
  for (auto& [index, bytes] : slices_) message.insert(message.end(), bytes.begin(), bytes.end());
  slices_.clear();
  return message;
}

}  // namespace brenvik::net::transport
