#include "brenvik/assets/big2/decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <zstd.h>

namespace brenvik::assets {
namespace {

using core::Error;
using core::Result;

constexpr std::size_t output_piece = 8192;
// The first buffer; it doubles from here as the output fills it.
constexpr std::size_t first_output = std::size_t{64} << 10;

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

Error zstd_error(std::string message) { return Error(std::move(message)).context("zstd"); }
Error zstd_code_error(std::size_t code) { return zstd_error(ZSTD_getErrorName(code)); }
Error over_cap(std::size_t cap) { return zstd_error(fmt::format("decoded size over the limit of {} bytes", cap)); }

// The content size a frame declares in its header, when it declares one.
std::optional<unsigned long long> declared_size(std::span<const std::uint8_t> frame) {
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return size;
}

// The growing output. realloc leaves new bytes unwritten (no zero fill: the decoder writes
// them) and moves large blocks by remapping pages, so doubling costs little beyond the output.
struct OutputBuffer {
  DecodedBytes::Buffer data;
  std::size_t size = 0;

  bool grow(std::size_t new_size) {
    auto* moved = static_cast<std::uint8_t*>(std::realloc(data.get(), new_size));
    if (!moved) return false;
    (void)data.release();
    data.reset(moved);
    size = new_size;
    return true;
  }
};

}  // namespace

bool starts_with_zstd_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), zstd_frame_magic, 4) == 0;
}

Result<DecodedBytes> decode_if_zstd(std::span<const std::uint8_t> bytes, std::size_t max_output) {
  if (!starts_with_zstd_magic(bytes)) return DecodedBytes::borrowed(bytes);

  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(zstd_error("cannot create a decompression context"));
  if (auto r = ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters); ZSTD_isError(r))
    return std::unexpected(zstd_code_error(r));
  if (auto r = ZSTD_DCtx_loadDictionary(ctx.get(), nullptr, 0); ZSTD_isError(r))
    return std::unexpected(zstd_code_error(r));

  // One byte of room past the cap tells a frame that ends exactly there from a longer one.
  const std::size_t room_limit = max_output == SIZE_MAX ? SIZE_MAX : max_output + 1;
  const std::size_t input_piece = ZSTD_DStreamInSize();
  OutputBuffer out;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  bool at_frame_start = true;
  std::size_t last = 1;  // libzstd's hint: 0 once a frame is complete

  while (true) {
    if (at_frame_start) {
      // A frame that declares more than the cap fails before anything is decoded. The declared
      // size reserves nothing: the buffer grows only as output arrives.
      if (auto size = declared_size(bytes.subspan(consumed)); size && *size > max_output - produced)
        return std::unexpected(over_cap(max_output));
      at_frame_start = false;
    }
    if (out.size - produced < output_piece) {
      const std::size_t doubled = out.size > SIZE_MAX / 2 ? SIZE_MAX : out.size * 2;
      if (!out.grow(std::min(std::max({doubled, produced + output_piece, first_output}), room_limit)))
        return std::unexpected(zstd_error("out of memory"));
    }

    ZSTD_inBuffer in{bytes.data() + consumed, std::min(input_piece, bytes.size() - consumed), 0};
    ZSTD_outBuffer window{out.data.get() + produced, out.size - produced, 0};
    last = ZSTD_decompressStream(ctx.get(), &window, &in);
    if (ZSTD_isError(last)) return std::unexpected(zstd_code_error(last));
    consumed += in.pos;
    produced += window.pos;
    if (produced > max_output) return std::unexpected(over_cap(max_output));

    if (last == 0) {
      if (consumed == bytes.size()) break;
      // Frames written back to back decode to the concatenation of their contents.
      ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
      at_frame_start = true;
      continue;
    }
    // No input left and the window was not filled: the decoder waits for bytes that never come.
    if (consumed == bytes.size() && window.pos < window.size) return std::unexpected(zstd_error("incomplete frame"));
  }
  out.grow(std::max<std::size_t>(produced, 1));  // gives back what doubling reserved past the end
  return DecodedBytes::owned(std::move(out.data), produced);
}

}  // namespace brenvik::assets
