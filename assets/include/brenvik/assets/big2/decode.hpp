#pragma once
// Sniffing zstd decoder for world data: bytes that begin with the zstd frame magic are
// decompressed (concatenated frames included), anything else is handed back as it is.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// Either a view of the caller's own bytes (nothing was compressed) or a buffer holding the
// decompressed content. A borrowed view is valid as long as the caller's bytes are.
class DecodedBytes {
 public:
  static DecodedBytes borrowed(std::span<const std::uint8_t> bytes) { return DecodedBytes(bytes); }
  static DecodedBytes owned(std::vector<std::uint8_t> bytes) { return DecodedBytes(std::move(bytes)); }

  DecodedBytes(DecodedBytes&&) noexcept = default;
  DecodedBytes& operator=(DecodedBytes&&) noexcept = default;
  DecodedBytes(const DecodedBytes&) = delete;
  DecodedBytes& operator=(const DecodedBytes&) = delete;

  std::span<const std::uint8_t> span() const { return view_; }
  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool is_owned() const { return owned_; }

 private:
  explicit DecodedBytes(std::span<const std::uint8_t> bytes) : view_(bytes) {}
  // Moving a vector keeps its buffer, so the view stays valid when the value moves.
  explicit DecodedBytes(std::vector<std::uint8_t> bytes)
      : buffer_(std::move(bytes)), view_(buffer_), owned_(true) {}

  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> view_;
  bool owned_ = false;
};

// Tile and network files can come from mods: a frame may not make the decoder produce more than
// this many bytes (real files are a few MiB).
inline constexpr std::size_t max_decoded_bytes = std::size_t{256} << 20;

inline constexpr std::uint8_t zstd_frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

bool starts_with_zstd_magic(std::span<const std::uint8_t> bytes);

// Failures read "zstd" over libzstd's error name, "incomplete frame", or the output cap.
core::Result<DecodedBytes> decode_if_zstd(std::span<const std::uint8_t> bytes,
                                          std::size_t max_output = max_decoded_bytes);

}  // namespace brenvik::assets
