/*
 * Compresses bytes into one zstd frame and puts a magic string in front of a body, compressed or
 * plain. Both compression paths leave either a size or an error code in one variable, which is
 * checked once.
 */
#include "brenvik/testkit/world/zstd.hpp"

#include <stdexcept>

#include <zstd.h>

namespace brenvik::testkit::world {

Bytes zstd_frame(std::span<const std::uint8_t> content, int level, bool content_size) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  // This bound has room for the whole frame, so the loop below does not have to grow the buffer.
  Bytes out(ZSTD_compressBound(content.size()));
  std::size_t written = 0;
  if (content_size) {
    written = ZSTD_compress2(ctx, out.data(), out.size(), content.data(), content.size());
  } else {
    // The streaming path never learns the size up front, so the header leaves it out.
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    std::size_t left = 0;
    do {
      left = ZSTD_compressStream2(ctx, &dst, &in, ZSTD_e_end);
    } while (left != 0 && !ZSTD_isError(left));
    written = ZSTD_isError(left) ? left : dst.pos;
  }
  // Freed before the check so that the throw does not leak the context.
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(written)) throw std::runtime_error(ZSTD_getErrorName(written));
  out.resize(written);
  return out;
}

Bytes versioned_file(std::string_view magic, std::span<const std::uint8_t> body, Payload payload) {
  ByteWriter w;
  w.raw(magic);
  if (payload == Payload::zstd)
    w.raw(zstd_frame(body));
  else
    w.raw(body);
  return w.take();
}

}  // namespace brenvik::testkit::world
