/*
 * Writes full-size replacement PNGs for textures that had to be resized, and skips the writing
 * when the folder already holds the same image. encode_vehicle_texture makes the GIM and, if the
 * size changed, passes the original image to write_replacement_image under a name hashed from that
 * GIM. Beside the PNG stands a .source file with the image's fingerprint, which a later build
 * compares instead of decoding the PNG. The sink's set of claimed stems, guarded by its lock, lets
 * one caller write a given stem.
 */
#include "brenvik/mods/vehicles/replacement.hpp"

#include <fmt/format.h>

#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/assets/model_gltf/png.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/vehicles/textures.hpp"
#include "vehicles/build_files.hpp"
#include "vehicles/png_decode.hpp"

namespace brenvik::mods {
namespace {

using namespace vehicles_detail;

// Writes the low byte first on every platform, so fingerprints can be compared between machines:
// 0x2000 is hashed as 00 20 00 00.
void put_u32(assets::Xxh3Stream& hash, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  hash.update(bytes);
}

// Whether the file at `png` already holds exactly this image. The file may be the user's own,
// so it is held to the limit of the model files that textures come from; a larger one is not
// this image.
bool png_holds(const std::filesystem::path& png, const assets::RgbaImage& image) {
  auto bytes = core::read_file(png, assets::kMaxGltfModelBytes);
  if (!bytes) return false;
  auto decoded = decode_png_rgba(*bytes);
  return decoded && decoded->width == image.width && decoded->height == image.height &&
         decoded->pixels == image.pixels;
}

// The PNG through its temporary name: written whole, the old fingerprint removed, then renamed.
Result<void> write_png(const std::filesystem::path& png, const std::filesystem::path& source,
                       const std::filesystem::path& temp, const assets::RgbaImage& image) {
  const std::vector<std::uint8_t> encoded = BRENVIK_TRY_CTX(assets::encode_png_rgba(image), temp.string());
  BRENVIK_CHECK(write_whole_file(temp, encoded));
  // The old fingerprint must go before the rename. If the build stopped between the two with it
  // still there, the new PNG would stand beside the old image's fingerprint and could later be
  // kept as that image.
  BRENVIK_CHECK(remove_file_if_present(source));
  return rename_over(temp, png);
}

}  // namespace

bool ReplacementSink::claim(const std::string& stem) {
  std::lock_guard held(lock_);
  // Looking up and inserting happen under one lock, so of two threads with the same stem exactly
  // one gets true.
  return claimed_.insert(stem).second;
}

std::set<std::string> ReplacementSink::claimed() const {
  std::lock_guard held(lock_);
  return claimed_;
}

std::string replacement_stem(const ReplacementName& name) {
  // A zero clut_hash leaves its part out: tex_hash 0xab with tex0_bits 0x1f gives ab-0000001f, and
  // a clut_hash of 0xcd makes it ab-cd-0000001f.
  if (name.clut_hash != 0) return fmt::format("{:x}-{:x}-{:08x}", name.tex_hash, name.clut_hash, name.tex0_bits);
  return fmt::format("{:x}-{:08x}", name.tex_hash, name.tex0_bits);
}

std::string image_fingerprint(const assets::RgbaImage& image) {
  assets::Xxh3Stream hash;
  // The sides are hashed too, since a 2x8 and a 4x4 image can have the same 64 bytes of pixels.
  put_u32(hash, image.width);
  put_u32(hash, image.height);
  hash.update(image.pixels);
  return fmt::format("{:016x}", hash.digest());
}

Result<void> write_replacement_image(ReplacementSink& sink, const ReplacementName& name,
                                     const assets::RgbaImage& image) {
  const std::string stem = replacement_stem(name);
  // A later call with a claimed stem succeeds at once without comparing its image, so the first
  // image wins even if writing it fails.
  if (!sink.claim(stem)) return {};
  const std::filesystem::path png = sink.textures() / (stem + ".png");
  const std::filesystem::path source = sink.textures() / (stem + ".source");
  const std::string fingerprint = image_fingerprint(image);

  bool keep = false;
  // A readable fingerprint decides alone, and a different one means a rewrite. The pixels are
  // compared only when the fingerprint is unreadable or not UTF-8.
  if (core::metadata(png)) {
    auto recorded = core::read_file(source, kMaxModTextBytes);
    if (recorded && core::is_valid_utf8(*recorded))
      keep = std::string_view(reinterpret_cast<const char*>(recorded->data()), recorded->size()) == fingerprint;
    else
      keep = png_holds(png, image);
  }
  if (keep) {
    // Records the fingerprint of a PNG that was recognised by its pixels, which spares the next
    // build the decoding.
    if (!core::link_metadata(source)) BRENVIK_CHECK(write_whole_file(source, fingerprint));
    return {};
  }

  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;  // below 2^64
  // Dividing the byte count avoids pixels * 4, which could overflow 64 bits for extreme sides.
  if (image.pixels.size() / 4 < pixels) return core::fail("image size");
  BRENVIK_CHECK(write_png(png, source, sink.textures() / (stem + ".tmp.png"), image));
  return write_whole_file(source, fingerprint);
}

Result<std::vector<std::uint8_t>> encode_vehicle_texture(ReplacementSink& sink, const assets::RgbaImage& image) {
  const RgbaImage fitted = BRENVIK_TRY(fit_texture_size(image));
  std::vector<std::uint8_t> gim = BRENVIK_TRY(assets::encode_gim_truecolour(fitted));
  // A texture that kept its size loses no detail to resizing, so it needs no replacement.
  if (fitted.width == image.width && fitted.height == image.height) return gim;
  const assets::Gim parsed = BRENVIK_TRY(assets::parse_gim(gim));
  const assets::TextureHash hash = BRENVIK_TRY(assets::pcsx2_texture_hash(parsed, parsed.first_tex0));
  BRENVIK_CHECK(write_replacement_image(sink, hash.base, image));
  return gim;
}

}  // namespace brenvik::mods
