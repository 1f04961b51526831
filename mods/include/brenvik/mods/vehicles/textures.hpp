#pragma once
// The textures of a built vehicle: every image fitted to the game's texture sides, and the
// textures of paint materials made 8-bit indexed with one set of three palettes per paint, so
// that one model shows every paint the car can be spawned in. Also the measuring of an original
// car's paint colours.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/mods/vehicles/replacement.hpp"
#include "brenvik/mods/vehicles/vehicle_def.hpp"

namespace brenvik::mods {

using assets::RgbaColour;
using assets::RgbaImage;

inline constexpr std::uint32_t kMinTextureSide = 8;
inline constexpr std::uint32_t kMaxTextureSide = 256;
inline constexpr std::uint32_t kMinPaletteTextureSide = 16;
// The game's car textures carry three palettes for each paint.
inline constexpr std::size_t kPalettesPerPaint = 3;

// One side rounded to the nearer power of two (a tie goes up; 0 and 1 give 1), in 64 bits so that
// no side of 32 bits overflows.
std::uint64_t nearest_power_of_two(std::uint32_t side);
// The game's sides for an image: each side to the nearer power of two, both halved while the
// larger is above 256 and the smaller above 8, then each clamped to 8..=256.
std::array<std::uint32_t, 2> fitted_texture_size(std::uint32_t width, std::uint32_t height);

// Resampled with the triangle filter, the vertical pass first; the same sides give a copy. An
// image with no pixels or a pixel buffer shorter than its sides is the error "pixel buffer".
Result<RgbaImage> resize_texture(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
// The image at its fitted size.
Result<RgbaImage> fit_texture_size(const RgbaImage& image);

struct ColourCount {
  RgbaColour colour{};
  std::uint32_t count = 0;
  bool operator==(const ColourCount&) const = default;
};
// Pixels counted by colour, in no particular order.
std::vector<ColourCount> colour_histogram(const RgbaImage& image);
// At most 256 colours: the distinct colours sorted by red, green, blue and alpha when there are no
// more than 256 of them, else one mean colour for each box of a median cut.
std::vector<RgbaColour> build_palette(std::vector<ColourCount> colours);

// The palette index of each pixel colour: the nearest colour by squared distance over the four
// channels (the lowest index on a tie), looked up once per distinct colour.
class PaletteMap {
 public:
  explicit PaletteMap(std::span<const RgbaColour> palette) : palette_(palette) {}
  std::uint8_t index_of(const RgbaColour& colour);

 private:
  std::span<const RgbaColour> palette_;
  std::unordered_map<std::uint32_t, std::uint8_t> seen_;
};

// Red, green and blue times the paint's components, rounded half away from zero and clamped to
// 0..255; alpha kept.
RgbaColour tint_colour(const RgbaColour& colour, const Paint& paint);
RgbaImage tint_image(const RgbaImage& image, const Paint& paint);

// The T8 GIM of a paint material's texture for a car of 2 to 10 paints: fitted (and raised to
// sides of at least 16), one palette of the image's colours, and for each paint that palette
// tinted by it three times. When the stored texture has fewer pixels than the source, the source
// tinted by each paint is written as that paint's replacement image.
Result<std::vector<std::uint8_t>> build_paint_texture(const RgbaImage& source, std::span<const Paint> paints,
                                                      ReplacementSink& sink);

// The colour of one paint from the samples of its pixels: the mean of the brighter half up to the
// 90th percentile by 2 red + 5 green + blue, in 0..1; no samples give black.
Paint paint_of_samples(std::vector<std::array<std::uint8_t, 3>> samples);

// The paint colours of the original car `file` ("cars/{file}.bnt" on the disc, its name in lower
// case): from the group of its palette textures with the most paint pixels. A car whose textures
// carry no paint palettes gives an empty list.
Result<std::vector<Paint>> measure_original_paints(const assets::Disc& disc, std::string_view file);

}  // namespace brenvik::mods
