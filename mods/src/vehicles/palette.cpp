/*
 * Reduces an image to at most 256 colours, finds the palette index of each pixel and tints colours
 * with a paint. The histogram feeds build_palette, whose result PaletteMap then searches. Images
 * with few enough colours keep them exactly; the others go through a median cut. Alpha is treated
 * as a fourth channel in all of this, but tinting leaves it alone.
 */
#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/mods/vehicles/textures.hpp"

namespace brenvik::mods {
namespace {

// Must not exceed 256, since PaletteMap returns the index as one byte.
constexpr std::size_t kPaletteSize = 256;

// Packs the channels without loss, red highest: 1, 2, 3, 4 becomes 0x01020304. colour_histogram
// unpacks with the same shifts, so the two must change together.
std::uint32_t colour_key(const RgbaColour& c) {
  return std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
}

// A box of the median cut with each channel's range, computed once when the box is made.
struct Box {
  std::vector<ColourCount> colours;
  std::array<int, 4> range{};
};

Box make_box(std::vector<ColourCount> colours) {
  Box box{std::move(colours), {}};
  if (box.colours.size() < 2) return box;  // a single colour is never cut
  for (int c = 0; c < 4; ++c) {
    int lo = 255, hi = 0;
    for (const ColourCount& entry : box.colours) {
      lo = std::min<int>(lo, entry.colour[c]);
      hi = std::max<int>(hi, entry.colour[c]);
    }
    box.range[c] = hi - lo;
  }
  return box;
}

// Weighted by pixel count and rounded down: a channel of 10 on three pixels and 20 on one gives 50
// / 4 = 12.
RgbaColour mean_colour(const std::vector<ColourCount>& colours) {
  std::uint64_t total = 0;
  std::array<std::uint64_t, 4> sums{};
  for (const ColourCount& entry : colours) {
    total += entry.count;
    for (int c = 0; c < 4; ++c) sums[c] += std::uint64_t{entry.colour[c]} * entry.count;
  }
  if (total == 0) total = 1;
  RgbaColour mean{};
  for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>(sums[c] / total);
  return mean;
}

// Keeps splitting the box with the widest range in any channel, until the palette is full or no
// box holds two colours. Each box then yields one averaged colour.
std::vector<RgbaColour> median_cut(std::vector<ColourCount> colours) {
  std::vector<Box> boxes;
  boxes.push_back(make_box(std::move(colours)));
  while (boxes.size() < kPaletteSize) {
    std::size_t best = boxes.size();
    int channel = 0, widest = -1;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].colours.size() < 2) continue;
      for (int c = 0; c < 4; ++c)
        if (boxes[b].range[c] >= widest) {  // a later candidate wins a tie
          widest = boxes[b].range[c];
          best = b;
          channel = c;
        }
    }
    if (best == boxes.size()) break;
    std::vector<ColourCount> cut = std::move(boxes[best].colours);
    // The last box fills the gap, which avoids shifting the others. If the chosen box is itself
    // the last, it is simply dropped, its colours being in `cut` already.
    boxes[best] = std::move(boxes.back());
    boxes.pop_back();
    std::sort(cut.begin(), cut.end(),
              [channel](const ColourCount& a, const ColourCount& b) { return a.colour[channel] < b.colour[channel]; });
    std::uint64_t total = 0;
    for (const ColourCount& entry : cut) total += entry.count;
    // Finds the colour at which half of the pixels are reached, so the split balances pixels and
    // not colours. Counts 5, 1, 1, 1 split after the first colour.
    std::size_t j = 0;
    for (std::uint64_t running = 0; j < cut.size(); ++j) {
      running += cut[j].count;
      if (running * 2 >= total) break;
    }
    // Leaves at least one colour for the upper box. With counts 1, 1, 6 the half is reached only
    // at the last colour, and the cap puts two below and one above. Boxes with fewer than two
    // colours never get here, so the subtraction cannot wrap.
    const std::size_t lower_end = std::min(j, cut.size() - 2) + 1;
    std::vector<ColourCount> upper(cut.begin() + static_cast<std::ptrdiff_t>(lower_end), cut.end());
    cut.resize(lower_end);
    boxes.push_back(make_box(std::move(cut)));
    boxes.push_back(make_box(std::move(upper)));
  }
  std::vector<RgbaColour> palette;
  palette.reserve(boxes.size());
  for (const Box& box : boxes) palette.push_back(mean_colour(box.colours));
  return palette;
}

}  // namespace

// The result comes in the hash map's order, which is unspecified; build_palette sorts it. A pixel
// buffer that is too short is counted up to its last whole pixel.
std::vector<ColourCount> colour_histogram(const RgbaImage& image) {
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t p = 0; p < pixels && p * 4 + 3 < image.pixels.size(); ++p) {
    const RgbaColour c{image.pixels[p * 4], image.pixels[p * 4 + 1], image.pixels[p * 4 + 2], image.pixels[p * 4 + 3]};
    ++counts[colour_key(c)];
  }
  std::vector<ColourCount> colours;
  colours.reserve(counts.size());
  for (const auto& [key, count] : counts)
    colours.push_back({{static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                        static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)},
                       count});
  return colours;
}

// Sorting by colour first makes the palette independent of the order in which the histogram
// arrives.
std::vector<RgbaColour> build_palette(std::vector<ColourCount> colours) {
  std::sort(colours.begin(), colours.end(), [](const ColourCount& a, const ColourCount& b) {
    return colour_key(a.colour) != colour_key(b.colour) ? colour_key(a.colour) < colour_key(b.colour) : a.count < b.count;
  });
  if (colours.size() <= kPaletteSize) {
    std::vector<RgbaColour> palette;
    palette.reserve(colours.size());
    for (const ColourCount& entry : colours) palette.push_back(entry.colour);
    return palette;
  }
  return median_cut(std::move(colours));
}

// Gives the entry with the smallest squared distance over all four channels, the earlier one on a
// tie. Answers are remembered per colour, so the palette is searched once for each distinct
// colour. A palette of one entry or none gives 0.
std::uint8_t PaletteMap::index_of(const RgbaColour& colour) {
  const std::uint32_t key = colour_key(colour);
  if (const auto it = seen_.find(key); it != seen_.end()) return it->second;
  std::size_t best = 0;
  if (palette_.size() > 1) {
    std::uint32_t nearest = UINT32_MAX;
    for (std::size_t i = 0; i < palette_.size(); ++i) {
      // At most 4 * 255 * 255 = 260100, so the sum cannot overflow.
      std::uint32_t distance = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = int{palette_[i][c]} - int{colour[c]};
        distance += static_cast<std::uint32_t>(d * d);
      }
      if (distance < nearest) {
        nearest = distance;
        best = i;
      }
    }
  }
  const auto index = static_cast<std::uint8_t>(best);
  seen_.emplace(key, index);
  return index;
}

// Multiplies each colour channel by the paint: 200 with 0.5 gives 100. White takes on the paint's
// colour and black stays black.
RgbaColour tint_colour(const RgbaColour& colour, const Paint& paint) {
  RgbaColour out = colour;
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<std::uint8_t>(core::fclamp(std::round(static_cast<float>(colour[c]) * paint[c]), 0.0f, 255.0f));
  return out;
}

// Works on a copy, so one source can be tinted again for each paint.
RgbaImage tint_image(const RgbaImage& image, const Paint& paint) {
  RgbaImage out = image;
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    const RgbaColour c = tint_colour({out.pixels[i], out.pixels[i + 1], out.pixels[i + 2], out.pixels[i + 3]}, paint);
    std::copy(c.begin(), c.end(), out.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

}  // namespace brenvik::mods
