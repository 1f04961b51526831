/*
 * Measures the paint colours of an original car from the pixels of its textures. Textures that
 * carry the same number of paints pool their samples in one group, and the group with the most
 * samples supplies the result, one colour per paint in paint order. Each colour averages the
 * brighter pixels of its paint without the very brightest, so that shadows and highlights weigh
 * less.
 */
#include <algorithm>
#include <map>
#include <set>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/paint_mask.hpp"
#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/vehicles/textures.hpp"

namespace brenvik::mods {
namespace {

using Sample = std::array<std::uint8_t, 3>;
// One sample list per paint of the textures that carry that many paints.
using PaintGroup = std::vector<std::vector<Sample>>;

// The texture a mesh names: the model's own GIM of that id, else "cars/{id}.gim" of the disc.
// None when neither is there.
Result<std::optional<assets::Gim>> texture_of(const assets::BntModel& model, const assets::Disc& disc,
                                              std::uint16_t id) {
  // The id is in the low 16 bits of `value`. The model's own texture wins over a disc file of the
  // same id.
  for (const assets::BntTexture& texture : model.textures)
    if ((texture.value & 0xFFFF) == id) return texture.gim;
  auto bytes = assets::read_disc_file(disc, fmt::format("cars/{}.gim", id));
  // A failed read counts as a texture that is not there, while a file that is read but cannot be
  // parsed is an error.
  if (!bytes) return std::nullopt;
  return BRENVIK_TRY(assets::parse_gim(*bytes));
}

// Appends the paint pixels' colours of each paint of the texture to its group.
Result<void> add_samples(const assets::Gim& gim, const assets::PaintMask& mask, PaintGroup& group) {
  const std::vector<assets::GimVariant> variants = assets::gim_variants(gim);
  // Groups are keyed by paint count, so this makes the lists for the first texture and changes
  // nothing for later ones.
  group.resize(mask.paint_count);
  // Paint k is read from variant 3k, so paint 2 uses variant 6. If the variants run out, the
  // remaining paints get no samples from this texture.
  for (std::size_t k = 0; k < mask.paint_count && 3 * k < variants.size(); ++k) {
    const std::vector<RgbaImage> levels = BRENVIK_TRY(assets::gim_variant_to_rgba(gim, variants[3 * k]));
    const RgbaImage& image = levels.front();
    for (std::size_t p = 0; p < mask.classes.size() && p * 4 + 2 < image.pixels.size(); ++p)
      if (mask.classes[p] == assets::kPaintColoured)
        group[k].push_back({image.pixels[p * 4], image.pixels[p * 4 + 1], image.pixels[p * 4 + 2]});
  }
  return {};
}

std::size_t sample_total(const PaintGroup& group) {
  std::size_t total = 0;
  for (const auto& samples : group) total += samples.size();
  return total;
}

}  // namespace

// No samples give black.
Paint paint_of_samples(std::vector<Sample> samples) {
  if (samples.empty()) return {0, 0, 0};
  auto brightness = [](const Sample& s) { return 2 * int{s[0]} + 5 * int{s[1]} + int{s[2]}; };
  std::sort(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) { return brightness(a) < brightness(b); });
  const std::size_t n = samples.size();
  const std::size_t lo = n / 2;
  // With 10 samples the range is 5 to 8: the darker half and the brightest one are left out. The
  // inner maximum keeps at least one sample for small counts, so the division below never meets
  // zero.
  const std::size_t hi = std::min(n, std::max(lo + 1, (9 * n + 9) / 10));
  std::array<double, 3> sums{};
  for (std::size_t i = lo; i < hi; ++i)
    for (int c = 0; c < 3; ++c) sums[c] += samples[i][c];
  const double count = static_cast<double>(hi - lo);
  return {static_cast<float>(sums[0] / count / 255.0), static_cast<float>(sums[1] / count / 255.0),
          static_cast<float>(sums[2] / count / 255.0)};
}

Result<std::vector<Paint>> measure_original_paints(const assets::Disc& disc, std::string_view file) {
  const std::string path = fmt::format("cars/{}.bnt", core::ascii_lowercase(file));
  const assets::Bytes bytes = BRENVIK_TRY(assets::read_disc_file(disc, path));
  const assets::BntModel model = BRENVIK_TRY(assets::parse_bnt_model(bytes));

  // A set, so that a texture shared by several meshes is sampled once and gains no extra weight.
  std::set<std::uint16_t> ids;
  for (const assets::BntSubmodel& submodel : model.submodels)
    for (const assets::BntMesh& mesh : submodel.meshes) ids.insert(mesh.header_a);

  std::map<std::uint64_t, PaintGroup> groups;  // by number of paints
  for (const std::uint16_t id : ids) {
    const std::optional<assets::Gim> gim = BRENVIK_TRY(texture_of(model, disc, id));
    if (!gim) continue;
    const assets::PaintMask mask = BRENVIK_TRY(assets::gim_paint_mask(*gim));
    if (mask.paint_count < 2) continue;
    BRENVIK_CHECK(add_samples(*gim, mask, groups[mask.paint_count]));
  }

  const PaintGroup* chosen = nullptr;
  std::size_t most = 0;
  for (const auto& [paints, group] : groups) {  // ascending paints: a later group of equal total wins
    const std::size_t total = sample_total(group);
    if (!chosen || total >= most) {
      chosen = &group;
      most = total;
    }
  }
  std::vector<Paint> colours;
  // No texture has two or more paints; the empty list tells the caller so.
  if (!chosen) return colours;
  for (const auto& samples : *chosen) colours.push_back(paint_of_samples(samples));
  return colours;
}

}  // namespace brenvik::mods
