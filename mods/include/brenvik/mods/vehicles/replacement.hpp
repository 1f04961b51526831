#pragma once
// Full-resolution replacement images for the emulator: a vehicle texture that had to be fitted
// to the game's sides is stored fitted in the car model, and the original image is written beside
// the build as `<stem>.png`, named by the emulator's key of the texture as the game uploads it,
// with `<stem>.source` holding the fingerprint of the image it was made from.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/gs/texture_hash.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::mods {

using core::Result;
// The emulator's name of a texture: texture hash, palette hash (0 without a palette), format word.
using ReplacementName = assets::HashKey;

// Shared by every vehicle job of one build: the stems claimed so far, and the textures folder.
// The first job to claim a stem does all file work for it; the set is the only shared state.
class ReplacementSink {
 public:
  explicit ReplacementSink(std::filesystem::path textures) : textures_(std::move(textures)) {}
  const std::filesystem::path& textures() const { return textures_; }
  // True when the stem was not claimed before (the caller now owns it).
  bool claim(const std::string& stem);
  std::set<std::string> claimed() const;

 private:
  std::filesystem::path textures_;
  mutable std::mutex lock_;
  std::set<std::string> claimed_;
};

// "{texture hash}-{palette hash}-{format word}" (the palette part left out when it is 0), hashes in
// lower-case hexadecimal without leading zeros, the format word as 8 digits.
std::string replacement_stem(const ReplacementName& name);
// XXH3-64 of the width and height (4 bytes little-endian each) and the pixel bytes, as 16
// lower-case hexadecimal digits.
std::string image_fingerprint(const assets::RgbaImage& image);

// Writes the image as `<stem>.png` unless this build claimed the stem already, or the PNG there
// was made from this very image (its `.source` says so, or, without a usable `.source`, its
// pixels are the image's). A new PNG is written to `<stem>.tmp.png`, the old `.source` removed,
// and only then renamed into place, so a fingerprint never vouches for another image.
Result<void> write_replacement_image(ReplacementSink& sink, const ReplacementName& name,
                                     const assets::RgbaImage& image);

// The true-colour GIM of the image fitted to the game's sides; when fitting changed the size, the
// unfitted image becomes the GIM's replacement image.
Result<std::vector<std::uint8_t>> encode_vehicle_texture(ReplacementSink& sink, const assets::RgbaImage& image);

}  // namespace brenvik::mods
