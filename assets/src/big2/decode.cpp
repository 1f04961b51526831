#include "brenvik/assets/big2/decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the window a frame asks for
#include <zstd.h>
#include <zstd_errors.h>

namespace brenvik::assets {
namespace {

using core::Error;
using core::Result;

constexpr std::size_t output_piece = 8192;
// The first buffer; it doubles from here as the output fills it.
constexpr std::size_t first_output = std::size_t{64} << 10;

// A context that a large-window frame grew past this is freed after the read rather than kept
// by the thread.
constexpr std::size_t kept_context_bytes = std::size_t{8} << 20;
// Of a declared content size, no more than this many bytes per remaining input byte are reserved
// ahead of the output: real files compress far less, and a small file that declares a large
// size gets no large buffer before its data arrives.
constexpr std::size_t reserve_per_input_byte = 64;

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// The thread's decompression context, kept between reads: creating one per read allocates its
// tables each time. Every use resets it first, so nothing carries over from an earlier decode.
DCtxPtr& thread_context() {
  thread_local DCtxPtr ctx;
  if (!ctx) ctx.reset(ZSTD_createDCtx());
  return ctx;
}

// Frees the thread's context on the way out when a frame grew it past kept_context_bytes.
struct ContextTrim {
  DCtxPtr& ctx;
  ~ContextTrim() {
    if (ctx && ZSTD_sizeof_DCtx(ctx.get()) > kept_context_bytes) ctx.reset();
  }
};

Error zstd_error(std::string message) { return Error(std::move(message)).context("zstd"); }
Error zstd_code_error(std::size_t code) { return zstd_error(ZSTD_getErrorName(code)); }
Error over_cap(std::size_t cap) { return zstd_error(fmt::format("decoded size over the limit of {} bytes", cap)); }

// The largest window a frame may ask for: libzstd's streaming limit. A frame that fits the output
// whole is decoded by libzstd in one pass, which skips that check, so it is made here for every
// frame alike.
constexpr unsigned long long max_window = 1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

bool asks_too_large_a_window(std::span<const std::uint8_t> frame) {
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0) return false;  // the decoder reports it
  return header.frameType == ZSTD_frame && header.windowSize > max_window;
}

// The content size a frame declares in its header, when it declares one.
std::optional<unsigned long long> declared_size(std::span<const std::uint8_t> frame) {
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return size;
}

// The output. realloc leaves new bytes unwritten (no zero fill: the decoder writes them) and
// moves large blocks by remapping pages, so doubling costs little beyond the output.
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

  DCtxPtr& kept = thread_context();
  if (!kept) return std::unexpected(zstd_error("cannot create a decompression context"));
  const ContextTrim trim{kept};
  ZSTD_DCtx* ctx = kept.get();
  if (auto r = ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters); ZSTD_isError(r))
    return std::unexpected(zstd_code_error(r));
  if (auto r = ZSTD_DCtx_loadDictionary(ctx, nullptr, 0); ZSTD_isError(r)) return std::unexpected(zstd_code_error(r));

  // One byte of room past the cap tells a frame that ends exactly there from a longer one.
  const std::size_t room_limit = max_output == SIZE_MAX ? SIZE_MAX : max_output + 1;
  OutputBuffer out;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  bool at_frame_start = true;
  std::size_t frame_end = SIZE_MAX;  // where the present frame's declared content ends (if declared)
  std::size_t last = 1;             // libzstd's hint: 0 once a frame is complete

  while (true) {
    if (at_frame_start) {
      if (asks_too_large_a_window(bytes.subspan(consumed)))
        return std::unexpected(zstd_error(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)));
      // A frame that declares more than the cap fails before anything is decoded.
      const auto size = declared_size(bytes.subspan(consumed));
      if (size && *size > max_output - produced) return std::unexpected(over_cap(max_output));
      frame_end = SIZE_MAX;
      if (size) {
        // Room for the whole frame lets libzstd decode it in one pass straight into the output;
        // what the declared size reserves ahead of the data is bounded by the input left.
        frame_end = produced + static_cast<std::size_t>(*size);
        const std::size_t input_left = bytes.size() - consumed;
        const std::size_t backed = input_left > (SIZE_MAX - produced) / reserve_per_input_byte
                                       ? SIZE_MAX
                                       : produced + std::max(first_output, input_left * reserve_per_input_byte);
        const std::size_t reserve = std::min(frame_end, backed);
        if (out.size < reserve && !out.grow(reserve)) return std::unexpected(zstd_error("out of memory"));
      }
      at_frame_start = false;
    }
    // A declared frame's buffer grows no further than its content; an undeclared one's doubles.
    const std::size_t free = out.size - produced;
    const bool frame_fits = out.size >= frame_end;
    if (free == 0 || (free < output_piece && !frame_fits)) {
      const std::size_t limit = frame_fits ? room_limit : std::min(frame_end, room_limit);
      const std::size_t doubled = out.size > SIZE_MAX / 2 ? SIZE_MAX : out.size * 2;
      if (!out.grow(std::min(std::max({doubled, produced + output_piece, first_output}), limit)))
        return std::unexpected(zstd_error("out of memory"));
    }

    ZSTD_inBuffer in{bytes.data() + consumed, bytes.size() - consumed, 0};
    ZSTD_outBuffer window{out.data.get() + produced, out.size - produced, 0};
    last = ZSTD_decompressStream(ctx, &window, &in);
    if (ZSTD_isError(last)) return std::unexpected(zstd_code_error(last));
    consumed += in.pos;
    produced += window.pos;
    if (produced > max_output) return std::unexpected(over_cap(max_output));

    if (last == 0) {
      if (consumed == bytes.size()) break;
      // Frames written back to back decode to the concatenation of their contents.
      ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
      at_frame_start = true;
      continue;
    }
    // No input left and the window was not filled: the decoder waits for bytes that never come.
    if (consumed == bytes.size() && window.pos < window.size) return std::unexpected(zstd_error("incomplete frame"));
  }
  // Gives back what doubling reserved past the end.
  if (out.size != std::max<std::size_t>(produced, 1)) out.grow(std::max<std::size_t>(produced, 1));
  return DecodedBytes::owned(std::move(out.data), produced);
}

}  // namespace brenvik::assets
