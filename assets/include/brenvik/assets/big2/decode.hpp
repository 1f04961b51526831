#pragma once
// Sniffing zstd decoder for world data: bytes that begin with the zstd frame magic are
// decompressed (concatenated frames included), anything else is handed back as it is.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// Either a view of the caller's own bytes (nothing was compressed) or a buffer holding the
// decompressed content. A borrowed view is valid as long as the caller's bytes are.
class DecodedBytes {
 public:
  // A malloc'd buffer: the decoder grows it with realloc, which fills nothing with zeros and
  // moves large blocks by remapping their pages rather than copying them.
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t, Free>;

  static DecodedBytes borrowed(std::span<const std::uint8_t> bytes) { return DecodedBytes(bytes); }
  static DecodedBytes owned(Buffer buffer, std::size_t size) { return DecodedBytes(std::move(buffer), size); }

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
  // Moving the buffer keeps its address, so the view stays valid when the value moves.
  DecodedBytes(Buffer buffer, std::size_t size)
      : buffer_(std::move(buffer)), view_(buffer_.get(), size), owned_(true) {}

  Buffer buffer_;
  std::span<const std::uint8_t> view_;
  bool owned_ = false;
};

// Tile and network files can come from mods: a frame may not make the decoder produce more than
// this many bytes (real files are a few MiB).
inline constexpr std::size_t max_decoded_bytes = std::size_t{256} << 20;

inline constexpr std::uint8_t zstd_frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

bool starts_with_zstd_magic(std::span<const std::uint8_t> bytes);

// Failures read "zstd" over libzstd's error name, "incomplete frame", or the output cap. A
// frame's declared size reserves its output ahead, but never more than 64 bytes per input byte
// left: the rest grows as it is decoded. Each thread keeps one decoder context between calls.
core::Result<DecodedBytes> decode_if_zstd(std::span<const std::uint8_t> bytes,
                                          std::size_t max_output = max_decoded_bytes);

}  // namespace brenvik::assets
